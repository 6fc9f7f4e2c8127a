// The shell's page-side API: window.__SHELL__.core.invoke(name, args) -> Promise.
// Runs inside the scope that also holds Qt's QWebChannel client. Calls made
// before the channel is ready wait in a queue and go out once it is.
if (!window.__SHELL__) {
  const pending = new Map();
  const queued = [];
  let bridge = null;
  let unavailable = null;
  // Answers travel as signals to whatever page the web view shows; ids unique
  // to this document keep a late answer meant for an earlier page from
  // settling a call of this one.
  const idPrefix = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}.`;
  let nextId = 1;

  const settle = (id, ok, payload) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(payload);
      return;
    }
    try {
      call.resolve(JSON.parse(payload));
    } catch (error) {
      call.reject(String(error));
    }
  };

  const send = (call) => bridge.invoke(call.id, call.name, call.args);

  const fail = (reason) => {
    unavailable = reason;
    for (const call of queued.splice(0)) settle(call.id, false, reason);
  };

  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      if (unavailable) {
        reject(unavailable);
        return;
      }
      let argsJson;
      try {
        argsJson = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String(error));
        return;
      }
      const call = { id: idPrefix + nextId++, name: String(name), args: argsJson };
      pending.set(call.id, { resolve, reject });
      if (bridge) send(call);
      else queued.push(call);
    });

  const connect = () => {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const candidate = channel.objects.__shell;
      if (!candidate) {
        fail('The command bridge is not available');
        return;
      }
      candidate.answered.connect(settle);
      bridge = candidate;
      for (const call of queued.splice(0)) send(call);
    });
    return true;
  };

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: true,
  });

  // The transport normally exists from document creation on; give it until
  // the document is parsed before calling the bridge missing.
  if (!connect()) {
    document.addEventListener(
      'DOMContentLoaded',
      () => {
        if (!connect()) fail('The command bridge is not available');
      },
      { once: true },
    );
  }
}
