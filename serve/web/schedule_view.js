// A schedule as `pgksi schedule` gives it: its periods' rows as a table
// (and its totals), for a loan of the database or a simulated one.
import { el, table } from './dom.js';
import * as money from './money.js';

const sum = (period, code) => period.rows.filter((r) => r.concept === code)
  .reduce((total, r) => total + r.amount, 0);

// Each period's amount of every concept, with the concepts found.
export function concepts(schedule) {
  const seen = [];
  for (const p of schedule.periods) {
    for (const r of p.rows) if (!seen.includes(r.concept)) seen.push(r.concept);
  }
  return seen;
}

export function totals(schedule) {
  const out = {};
  for (const code of concepts(schedule)) {
    out[code] = schedule.periods.reduce((total, p) => total + sum(p, code), 0);
  }
  return out;
}

export function scheduleTable(schedule, caption) {
  const codes = concepts(schedule);
  const columns = [['Period', (p) => p.period], ['From', (p) => p.f_ini], ['To', (p) => p.f_fin],
    ['Held back', (p) => (p.held_back ? 'yes' : '')],
    ...codes.map((c) => [c, (p) => money.amount(sum(p, c)), true]),
    ['Balance after', (p) => money.amount(p.balance_after), true]];
  const t = table(columns, schedule.periods, caption);
  const all = totals(schedule);
  const foot = el('tr', { 'data-totals': '' }, el('th', { scope: 'row', text: 'Total' }),
    el('td'), el('td'), el('td'),
    ...codes.map((c) => el('td', { class: 'amount', 'data-concept': c, text: money.amount(all[c]) })),
    el('td'));
  t.append(el('tfoot', {}, foot));
  return t;
}

export function endLine(schedule) {
  return el('p', { text: schedule.end_text || '' });
}
