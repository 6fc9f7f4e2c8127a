// A test's child processes: started with their output collected, ended, and
// what the /proc file system tells about them.
import { spawn } from 'node:child_process';
import { readFile, readdir, readlink } from 'node:fs/promises';

// Starts `executable` with this process's environment changed by `env` (a
// variable set to undefined is left out). Its output collects as text in
// `out` and `err`; `exited` settles with { code, signal } when it exits,
// `ended` once in addition every holder of its output pipes is gone.
export function launch(executable, { args = [], env = {}, cwd } = {}) {
  const merged = { ...process.env, ...env };
  for (const [name, value] of Object.entries(merged)) if (value === undefined) delete merged[name];
  const child = spawn(executable, args, { env: merged, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.err = '';
  child.stdout.on('data', (chunk) => (child.out += chunk));
  child.stderr.on('data', (chunk) => (child.err += chunk));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return child;
}

// Ends a launched child that may still run and waits until it has exited.
export async function stop(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  await child.exited;
}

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
