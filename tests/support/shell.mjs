// The window shell's page-side API, called from a test through the DevTools client.

// An expression that makes the call as the page makes it and settles into a
// plain record: { ok: true, value } or { ok: false, error } with the error's text.
export const shellCall = (name, args) =>
  `window.__SHELL__.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})` +
  '.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error?.message ?? error) }))';
