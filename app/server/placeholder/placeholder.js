// Until the full editor arrives: start the session from the token in the
// address, then list the phones the server sees.
const app = document.getElementById("app");

function line(tag, text, className) {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  app.appendChild(element);
  return element;
}

async function startSession() {
  const match = location.hash.match(/^#t=([0-9a-f]+)$/);
  if (!match) return;
  // The token has done its job once the cookie is set; keep it out of the
  // address bar and the history.
  history.replaceState(null, "", location.pathname);
  await fetch("/api/session", { method: "POST", headers: { "X-Plinkora-Token": match[1] } });
}

async function showPhones() {
  const reply = await fetch("/api/state");
  if (!reply.ok) {
    const error = await reply.json().catch(() => ({}));
    line("p", error.message || `The server answered ${reply.status}.`);
    return;
  }
  const state = await reply.json();
  line("p", "The full editor is coming; for now this page lists the phones Plinkora sees.", "note");
  if (state.demo) line("p", "Demo mode: a pretend iPhone with made-up data.", "note");
  if (state.devices.length === 0) line("p", "No iPhone or iPad found.");
  const list = line("ul", "");
  for (const device of state.devices) {
    const item = document.createElement("li");
    const name = device.info ? device.info.name : device.udid;
    item.textContent = `${name} (${device.transport}, ${device.status}${device.writing ? ", writing" : ""})`;
    list.appendChild(item);
  }
}

line("h1", "Plinkora");
startSession().then(showPhones).catch((error) => line("p", `Could not reach Plinkora: ${error}`));
