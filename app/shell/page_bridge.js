// The page's end of app/shell/page.cpp: it becomes `window.pelko` before the page's scripts run.
// Calls go out as texts that begin with the secret, which frames inside the page do not have. All
// that comes back takes one ordered way. Bytes travel beside that, as requests to our own origin.
function connect({ secret, label, capabilities, timeLocale }) {
  const calls = new Map();
  const listeners = new Map();
  const channels = new Map();
  // A reloaded page must not take the answers that were meant for its predecessor.
  let nextId = Math.floor(Math.random() * 2 ** 31);

  const bytesAddress = (id) => `/${secret}/${id}`;

  async function invoke(command, args = {}, { body, headers } = {}) {
    const id = nextId++;
    if (body) await fetch(bytesAddress(id), { method: "POST", body });
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      // A lone surrogate goes out as its escape, which the shell refuses under this call's id, so
      // that what the user typed stays theirs to mend. The page cuts its own texts at whole
      // characters.
      postToShell(secret + JSON.stringify({ id, command, args, headers }));
    });
  }

  function listen(event, handler) {
    const listener = { handler };
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(listener);
    return () => void listeners.get(event).delete(listener);
  }

  function channel(handler) {
    channels.set(nextId, handler);
    return `__CHANNEL__:${nextId++}`;
  }

  function settle({ id, ...reply }) {
    const call = calls.get(id);
    calls.delete(id);
    if ("error" in reply) call?.reject(reply.error);
    else if ("ok" in reply) call?.resolve(reply.ok);
    else call?.resolve(fetch(bytesAddress(id)).then((response) => response.arrayBuffer()));
  }

  window.pelko = Object.freeze({
    window: label,
    capabilities,
    timeLocale,
    invoke,
    listen,
    channel,
  });

  return (text) => {
    const message = JSON.parse(text);
    if ("id" in message) settle(message);
    else if ("capabilities" in message) Object.assign(capabilities, message.capabilities);
    else if ("end" in message) channels.delete(message.channel);
    else if ("channel" in message) channels.get(message.channel)?.(message.payload);
    else listeners.get(message.event)?.forEach(({ handler }) => handler(message.payload));
  };
}
