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
  const actions = el('td', { class: 'actions', 'data-label': 'Actions' });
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
  // Each cell names its column (data-label), which a narrow screen shows
  // beside the value where the table's rows are stacked (app.css).
  const cell = (column, attributes, ...children) =>
    el('td', { ...attributes, 'data-label': column }, ...children);
  return el('tr', { 'data-period': p.code, 'data-state': p.state },
    el('th', { scope: 'row', 'data-label': 'Period' }, el('button', { type: 'button', class: 'link',
      'data-action': 'open', 'data-period': p.code, 'aria-label': label('Open the report of'),
      text: p.code })),
    cell('Type', { text: p.payroll_type }),
    cell('Dates', { class: 'nowrap' }, el('span', { class: 'line', text: p.f_ini }),
      el('span', { class: 'line', text: 'to ' + p.f_fin })),
    cell('State', { class: 'state', text: p.state }),
    cell('Run', { class: 'nowrap' }, ...(run ? [el('span', { class: 'line', text: 'run ' + run.id }),
      el('span', { class: 'line', text: stamp(run.finished) })] : ['none'])),
    cell('Loans', { class: 'amount', text: count(run, 'loans') }),
    cell('Rows', { class: 'amount', text: count(run, 'rows') }),
    cell('Held back', { class: 'amount', text: count(run, 'held_back') }),
    cell('Rejected', { class: 'amount', text: count(run, 'rejected') }),
    cell('Warnings', { class: 'amount', text: count(run, 'warnings') }),
    cell('Shards', { text: shards }),
    cell('Posted', { class: 'nowrap' }, ...(p.post ? [el('span', { class: 'line', text: 'run ' + p.post.run }),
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

// A run's summary (the object of `pgksi run --json`) as the command line's
// text says it: labelled counts, the totals by concept in the currency, and
// the loans named with their reasons.
function summaryView(s) {
  const list = el('dl', { class: 'terms', 'data-summary': '' });
  const term = (label, value, key) => {
    if (value === undefined || value === null || value === '') return;
    list.append(el('dt', { text: label }), el('dd', { text: String(value), 'data-key': key }));
  };
  const shardOf = s.shard ? 'shard ' + s.shard.index + ' of ' + s.shard.count : '';
  term('Period', s.period + ' (payroll type ' + s.payroll_type + ', ' + s.f_ini + ' to ' +
    s.f_fin + ')', 'period');
  term('Interest method', s.interest_method === 'N' ? 'N (normal)' : 'D (day count)',
    'interest_method');
  term('Stored', s.dry_run ? (shardOf ? shardOf + ': ' : '') + 'dry run, nothing stored'
    : 'as ' + (shardOf ? shardOf + ' of ' : '') + 'run ' + s.run_id, 'run_id');
  if (s.shard && s.shard.committed) {
    const missing = s.shard.missing || [];
    term('Shards stored', s.shard.committed.length + ' of ' + s.shard.count + '; ' +
      (missing.length ? 'missing ' + missing.join(', ') + ': the run can be posted once they are stored'
        : 'the run is complete'), 'shard');
  }
  term('Loans seen', s.loans_seen, 'loans_seen');
  term('Calculated', s.calculated, 'calculated');
  term('Held back', s.held_back + ' (installment not yet due)', 'held_back');
  term('Rejected', s.rejected + (s.rejected > 0 ? ' (bad input, left out)' : ''), 'rejected');
  if (s.warnings > 0) term('Warnings', s.warnings + ' (implausible input, run all the same)', 'warnings');
  term('Rows', s.rows, 'rows');
  term('Trace lines', s.trace_lines, 'trace_lines');
  term('Loans updated', s.loans_updated, 'loans_updated');
  if (s.ledger_alerts > 0) term('Ledger alerts', s.ledger_alerts + ' (failed ledger queries, run went on)', 'ledger_alerts');
  if (typeof s.elapsed_seconds === 'number') term('Elapsed', s.elapsed_seconds.toFixed(3) + ' s', 'elapsed_seconds');
  const parts = [list];

  const codes = Object.keys(s.concepts || {});
  if (codes.length) {
    parts.push(el('table', { 'data-concepts': '' },
      el('caption', { text: 'Rows and totals by concept. ' + money.legend() }),
      el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: 'Concept' }),
        el('th', { scope: 'col', class: 'amount', text: 'Rows' }),
        el('th', { scope: 'col', class: 'amount', text: 'Total' }))),
      el('tbody', {}, ...codes.map((code) => {
        const c = s.concepts[code];
        // The total as the text shows it: the sum of the amounts as shown.
        const total = typeof c.shown_total === 'number' ? c.shown_total : c.total;
        return el('tr', {}, el('th', { scope: 'row', text: code }),
          el('td', { class: 'amount', text: String(c.rows) }),
          el('td', { class: 'amount', 'data-concept': code, text: money.withCurrency(total) }));
      }))));
  }
  const loans = (title, count, named, noteOf) => {
    if (!count || !named || !named.length) return;
    parts.push(el('h4', { text: title + (count > named.length ? ' (the first ' + named.length +
      ' of ' + count + ')' : '') }),
    el('ul', {}, ...named.map((l) => el('li', { text: l.n_prestamo + ': ' + noteOf(l) }))));
  };
  loans('Held-back loans', s.held_back, s.held_back_loans,
    (l) => l.note + (l.empleado ? ' (employee ' + l.empleado + ')' : ''));
  loans('Rejected loans', s.rejected, s.rejected_loans, (l) => l.note);
  loans('Loans past a ledger alert', s.ledger_alerts, s.alert_loans, (l) => l.note);
  return parts;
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
        ...summaryView(state.summary));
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
