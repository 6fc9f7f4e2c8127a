// What the /proc file system tells about a test's child processes.
import { readFile, readdir, readlink } from 'node:fs/promises';

// The TCP addresses ("127.0.0.1:19304") a process listens on, from its socket
// descriptors and the kernel's IPv4/IPv6 socket tables.
export async function listeningAddresses(pid) {
  const inodes = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`)) {
    const match = /^socket:\[(\d+)\]$/.exec(await readlink(`/proc/${pid}/fd/${fd}`).catch(() => ''));
    if (match) inodes.add(match[1]);
  }
  const addresses = [];
  for (const table of ['tcp', 'tcp6']) {
    const text = await readFile(`/proc/${pid}/net/${table}`, 'utf8');
    for (const line of text.trim().split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[3] !== '0A' || !inodes.has(fields[9])) continue; // 0A: LISTEN
      const [hexHost, hexPort] = fields[1].split(':');
      const host =
        hexHost.length === 8 ? hexHost.match(/../g).reverse().map((b) => parseInt(b, 16)).join('.') : `[${hexHost}]`;
      addresses.push(`${host}:${parseInt(hexPort, 16)}`);
    }
  }
  return addresses;
}
