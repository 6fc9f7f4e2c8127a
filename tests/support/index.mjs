// The node suites' and benchmarks' test support, in one module: child
// processes, the DevTools client, PNG files and the window shell's calls.
export * from './cdp.mjs';
export * from './png.mjs';
export * from './processes.mjs';
export * from './shell.mjs';
