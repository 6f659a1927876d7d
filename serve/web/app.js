// The page: log in with a token, then the views the token's role may see.
// Each view is a <section>; the nav shows one at a time.
import { get, setToken, forget, token, whenUnauthorized } from './api.js';
import { $, say } from './dom.js';
import { may } from './roles.js';
import * as periods from './periods.js';
import * as period from './period.js';
import * as loan from './loan.js';
import * as simulate from './simulate.js';
import * as audit from './audit.js';

let role = 'viewer';
let loggedIn = false;
const VIEWS = ['login-view', 'periods-view', 'period-view', 'loan-view', 'simulate', 'audit'];

function showView(id) {
  for (const v of VIEWS) $('#' + v).hidden = v !== id;
  for (const b of document.querySelectorAll('#nav button')) {
    if (b.dataset.view === id) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

// Runs `load` for a view; a refusal is said in #message.
async function open(id, load) {
  showView(id);
  say('');
  try {
    if (load) await load();
  } catch (e) {
    if (e.status !== 401) say('Could not show this view: ' + e.message, 'error');
  }
}

const loaders = {
  'periods-view': () => periods.show(role),
  'loan-view': null,
  simulate: () => simulate.load(),
  audit: () => audit.show(),
};

function loggedOut(message, kind = 'info') {
  forget();
  loggedIn = false;
  $('#nav').hidden = true;
  $('#logout').hidden = true;
  $('#whoami').hidden = true;
  $('#token').value = '';
  showView('login-view');
  say(message, kind);
  $('#token').focus();
}

async function start() {
  const me = await get('/api/v1/me');
  role = me.role;
  loggedIn = true;
  $('#whoami').textContent = me.user + ' (' + me.role + ')';
  $('#whoami').hidden = false;
  $('#logout').hidden = false;
  $('#nav').hidden = false;
  for (const b of document.querySelectorAll('#nav button[data-role]')) {
    b.hidden = !may(role, b.dataset.role);
  }
  say('');
  await open('periods-view', loaders['periods-view']);
}

whenUnauthorized((e) =>
  loggedOut((loggedIn ? 'Logged out: ' : 'Could not log in: ') + e.message, 'error'));

document.addEventListener('DOMContentLoaded', () => {
  periods.wire();
  periods.whenOpened((code) => open('period-view', () => period.show(code)));
  period.wire(() => open('periods-view', loaders['periods-view']));
  loan.wire();
  simulate.wire();
  $('#audit-form').addEventListener('submit', (event) => {
    event.preventDefault();
    open('audit', audit.show);
  });
  for (const b of document.querySelectorAll('#nav button')) {
    b.addEventListener('click', () => open(b.dataset.view, loaders[b.dataset.view]));
  }
  $('#login-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    setToken($('#token').value.trim());
    try {
      await start();
    } catch (e) {
      if (e.status !== 401) loggedOut('Could not log in: ' + e.message, 'error');
    }
  });
  $('#logout').addEventListener('click', () => loggedOut('Logged out.'));
  if (token()) start().catch(() => {});
});
