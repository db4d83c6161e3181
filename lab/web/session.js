// The session bar and the control requests: who is logged in, the login form and the CSRF token
// every request that changes something carries. Shown only when the view allows control.

let session = { control: false, login: null, user: null, csrf: null };
const listeners = [];

async function readJson(response) {
  try {
    return await response.json();
  } catch {
    return {};
  }
}

function draw() {
  const loggedIn = session.user !== null;
  document.getElementById('login').hidden = !session.control || loggedIn;
  document.getElementById('user').textContent = loggedIn ? session.user : '';
  // A certificate's login lasts as long as the connection: there is nothing to log out of.
  document.getElementById('logout').hidden = !loggedIn || session.login === 'certificate';
  listeners.forEach((listener) => listener(session));
}

async function load() {
  try {
    const response = await fetch('/api/session', { cache: 'no-store' });
    session = response.ok ? await response.json() : { control: false };
  } catch {
    session = { control: false };
  }
  session.user ??= null;
  draw();
}

/** Whether control buttons are to be shown: control allowed and someone logged in. */
export function canControl() {
  return session.control === true && session.user !== null && session.csrf !== null;
}

/** Calls `listener(session)` now and whenever the session changes. */
export function onSession(listener) {
  listeners.push(listener);
  listener(session);
}

/** POSTs `action` ('stop', 'temperature-off') for the shaker `id`; "" when done, else why not. */
export async function control(id, action) {
  let response;
  try {
    response = await fetch(`/api/shakers/${encodeURIComponent(id)}/${action}`, {
      method: 'POST',
      headers: { 'X-CSRF-Token': session.csrf ?? '' },
    });
  } catch {
    return 'the lab view cannot be reached';
  }
  if (response.ok) return '';
  const body = await readJson(response);
  if (response.status === 403) load();
  return body.error ?? `refused (${response.status})`;
}

export function setUpSessionBar() {
  const form = document.getElementById('login');
  const message = document.getElementById('login-message');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    message.textContent = '';
    const fields = new FormData(form);
    try {
      const response = await fetch('/api/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ user: fields.get('user'), password: fields.get('password') }),
      });
      if (!response.ok) {
        message.textContent = (await readJson(response)).error ?? `refused (${response.status})`;
        return;
      }
      form.reset();
    } catch {
      message.textContent = 'the lab view cannot be reached';
      return;
    }
    load();
  });
  document.getElementById('logout').addEventListener('click', async () => {
    try {
      await fetch('/api/logout', { method: 'POST', headers: { 'X-CSRF-Token': session.csrf ?? '' } });
    } finally {
      load();
    }
  });
  load();
}
