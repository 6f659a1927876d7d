// The periods: one row each, and for the roles that may, the run, post and
// reopen of a period. A refused or failed action leaves the row as it was
// and says why in #message.
import { get, post, seg, ApiError } from './api.js';
import { el, $, say } from './dom.js';
import * as money from './money.js';
import { may } from './roles.js';

let onOpen = () => {};
export function whenOpened(callback) { onOpen = callback; }

// "2025-03-16T08:00:05Z" as "2025-03-16 08:00".
const stamp = (t) => String(t || '').replace('T', ' ').slice(0, 16);
const count = (run, key) => (run && run[key] !== undefined ? run[key] : '');

function row(p, role) {
  const run = p.run;
  const actions = el('td', { class: 'actions' });
  const label = (what) => what + ' period ' + p.code;
  if (may(role, 'operator')) {
    actions.append(el('button', { type: 'button', 'data-action': 'run', 'data-period': p.code,
                                  'aria-label': label('Run'), text: 'Run' }));
  }
  if (may(role, 'approver')) {
    actions.append(el('button', { type: 'button', 'data-action': 'post', 'data-period': p.code,
                                  'aria-label': label('Post'), text: 'Post' }));
    actions.append(el('button', { type: 'button', 'data-action': 'reopen',
                                  'data-period': p.code, 'aria-label': label('Reopen'),
                                  text: 'Reopen' }));
  }
  const shards = run ? run.shards + (run.complete ? '' : ' (' + run.shards_missing.length +
                                     ' missing)') : '';
  return el('tr', { 'data-period': p.code, 'data-state': p.state },
    el('th', { scope: 'row' }, el('button', { type: 'button', class: 'link', 'data-action': 'open',
      'data-period': p.code, 'aria-label': label('Open the report of'), text: p.code })),
    el('td', { text: p.payroll_type }),
    el('td', { class: 'nowrap' }, el('span', { class: 'line', text: p.f_ini }),
      el('span', { class: 'line', text: 'to ' + p.f_fin })),
    el('td', { class: 'state', text: p.state }),
    el('td', { class: 'nowrap' }, ...(run ? [el('span', { class: 'line', text: 'run ' + run.id }),
      el('span', { class: 'line', text: stamp(run.finished) })] : ['none'])),
    el('td', { class: 'amount', text: count(run, 'loans') }),
    el('td', { class: 'amount', text: count(run, 'rows') }),
    el('td', { class: 'amount', text: count(run, 'held_back') }),
    el('td', { class: 'amount', text: count(run, 'rejected') }),
    el('td', { class: 'amount', text: count(run, 'warnings') }),
    el('td', { text: shards }),
    el('td', { class: 'nowrap' }, ...(p.post ? [el('span', { class: 'line', text: 'run ' + p.post.run }),
      el('span', { class: 'line', text: stamp(p.post.posted) })] : ['no'])),
    actions);
}

let current = { role: 'viewer' };

export async function show(role) {
  current.role = role;
  const answer = await get('/api/v1/periods');
  const body = $('#periods tbody');
  body.replaceChildren(...answer.periods.map((p) => row(p, role)));
  const select = $('#period-type'), chosen = select.value;
  const types = [...new Set(answer.periods.map((p) => p.payroll_type))];
  select.replaceChildren(el('option', { value: '', text: 'all' }),
    ...types.map((t) => el('option', { value: t, text: t })));
  select.value = types.includes(chosen) ? chosen : '';
  filter();
}

// Only the rows of the payroll type chosen.
function filter() {
  const type = $('#period-type').value;
  for (const tr of document.querySelectorAll('#periods tbody tr')) {
    tr.hidden = type !== '' && tr.children[1].textContent !== type;
  }
}

// One period's row again, from the service.
async function refreshRow(code) {
  const p = await get('/api/v1/periods/' + seg(code));
  const old = document.querySelector(`#periods tr[data-period="${CSS.escape(code)}"]`);
  if (old) old.replaceWith(row(p, current.role));
}

function summaryList(summary) {
  const list = el('dl', { class: 'terms' });
  for (const [key, value] of Object.entries(summary || {})) {
    if (value !== null && typeof value === 'object') continue;
    list.append(el('dt', { text: key.replace(/_/g, ' ') }),
      el('dd', { text: typeof value === 'number' && /total|amount/.test(key)
        ? money.amount(value) : value }));
  }
  return list;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function runPeriod(code) {
  const job = $('#job'), bar = $('#job-progress'), summary = $('#job-summary');
  const started = await post('/api/v1/periods/' + seg(code) + '/run');
  job.hidden = false;
  summary.hidden = true;
  summary.replaceChildren();
  $('#job-label').textContent = 'Run of period ' + code;
  bar.hidden = false;
  bar.removeAttribute('value');
  for (;;) {
    const state = await get('/api/v1/jobs/' + seg(started.job));
    if (state.progress && state.progress.total > 0) {
      bar.max = state.progress.total;
      bar.value = state.progress.done;
    }
    if (state.state === 'done') {
      money.learn(state.summary);
      bar.value = bar.max;
      summary.replaceChildren(el('h3', { text: 'Period ' + code + ': run stored' }),
        summaryList(state.summary));
      summary.hidden = false;
      say('The run of period ' + code + ' is stored.', 'done');
      break;
    }
    if (state.state === 'failed') {
      summary.replaceChildren(el('p', { text: 'The run failed: ' +
        (state.error && state.error.detail ? state.error.detail : 'no reason given') }));
      summary.hidden = false;
      say('The run of period ' + code + ' failed: ' + (state.error ? state.error.detail : ''),
        'error');
      break;
    }
    await sleep(250);
  }
}

async function act(action, code) {
  if (action === 'open') return onOpen(code);
  const buttons = document.querySelectorAll(`#periods button[data-period="${CSS.escape(code)}"]`);
  buttons.forEach((b) => { b.disabled = true; });
  try {
    if (action === 'run') await runPeriod(code);
    else {
      const summary = await post('/api/v1/periods/' + seg(code) + '/' + action);
      money.learn(summary);
      say((action === 'post' ? 'Posted' : 'Reopened') + ' period ' + code + '.', 'done');
    }
    await refreshRow(code);
  } catch (e) {
    buttons.forEach((b) => { b.disabled = false; });
    if (e instanceof ApiError && e.status === 401) return;
    say('Could not ' + action + ' period ' + code + ': ' + e.message, 'error');
  }
}

export function wire() {
  $('#period-type').addEventListener('change', filter);
  $('#periods-filter').addEventListener('submit', (event) => event.preventDefault());
  $('#periods').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    if (button) act(button.dataset.action, button.dataset.period);
  });
}
