// A loan: its terms and balance, its schedule (the engine's chart, inline,
// and the table), and the explanation of one period's amounts.
import { get, seg } from './api.js';
import { el, $, say, svgNode } from './dom.js';
import * as money from './money.js';
import { scheduleTable, endLine } from './schedule_view.js';

let loan = '';

function terms(answer) {
  const list = el('dl', { class: 'terms' });
  const money_keys = ['amount', 'installment', 'balance'];
  for (const [key, value] of Object.entries(answer)) {
    if (value !== null && typeof value === 'object') continue;
    list.append(el('dt', { text: key.replace(/_/g, ' ') }),
      el('dd', { text: money_keys.includes(key) ? money.amount(value) : value }));
  }
  return list;
}

// Each part answers on its own: one that the service refuses says so and
// leaves the others shown.
async function part(what, target, load) {
  try {
    target.replaceChildren(...await load());
  } catch (e) {
    target.replaceChildren();
    say('Could not show the ' + what + ' of loan ' + loan + ': ' + e.message, 'error');
  }
}

export async function show(code) {
  loan = code;
  say('');
  const base = '/api/v1/loans/' + seg(code);
  await part('terms', $('#loan-terms'), async () => {
    const answer = await get(base);
    money.learn(answer);
    return [el('h3', { text: 'Loan ' + code }), el('p', { class: 'note', text: money.legend() }),
      terms(answer)];
  });
  await part('chart', $('#schedule'), async () =>
    [svgNode(await get(base + '/schedule?format=svg', { kind: 'text' }))]);
  const tableBox = $('#schedule-table');
  await part('schedule', tableBox, async () => {
    const schedule = await get(base + '/schedule');
    const select = $('#explain-period');
    select.replaceChildren(...schedule.periods.map((p) =>
      el('option', { value: p.period, text: p.period + ' (' + p.f_ini + ' to ' + p.f_fin + ')' })));
    $('#explain-form').hidden = schedule.periods.length === 0;
    const t = scheduleTable(schedule, 'Schedule of loan ' + code + '. ' + money.legend());
    return [...t.childNodes, ];
  });
  tableBox.hidden = tableBox.childNodes.length === 0;
}

function section(s) {
  const figures = el('dl', { class: 'terms' });
  for (const [name, f] of Object.entries(s.figures || {})) {
    const value = f !== null && typeof f === 'object'
      ? Object.entries(f).map(([k, v]) => k + ' ' + (typeof v === 'object' ? JSON.stringify(v) : v)).join(', ')
      : f;
    figures.append(el('dt', { text: name }), el('dd', { text: value }));
  }
  return el('section', { 'data-rule': s.rule },
    el('h4', { text: s.rule + ': ' + (s.outcome || (s.ran ? 'ran' : 'did not run')) }),
    figures, s.row !== null && s.row !== undefined ? el('p', { text: 'row: ' + money.amount(s.row) }) : null);
}

async function explain(period) {
  await part('explanation', $('#explain'), async () => {
    const e = await get('/api/v1/loans/' + seg(loan) + '/explain?period=' + seg(period));
    const rows = e.rows.map((r) => r.concept + ' ' + money.amount(r.amount)).join(', ');
    return [el('h3', { text: 'Period ' + period + ' of loan ' + loan }),
      el('p', { text: (e.held_back ? 'held back; ' : '') + 'rows: ' + (rows || 'none') }),
      ...e.sections.map(section),
      el('pre', { text: (e.trace || []).join('\n') })];
  });
}

export function wire() {
  $('#loan-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const code = $('#loan-search').value.trim();
    if (code) show(code);
  });
  $('#explain-form').addEventListener('submit', (event) => {
    event.preventDefault();
    explain($('#explain-period').value);
  });
}
