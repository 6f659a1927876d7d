// The audit, for an admin: who did what, filtered by period and user.
import { get, seg } from './api.js';
import { $, table } from './dom.js';

// Only the latest request's answer is shown: an earlier one that answers
// later (the view's first load, then a filter) is dropped.
let latest = 0;

export async function show() {
  const ticket = ++latest;
  const query = [];
  const period = $('#audit-period').value.trim(), user = $('#audit-user').value.trim();
  if (period) query.push('period=' + seg(period));
  if (user) query.push('user=' + seg(user));
  const answer = await get('/api/v1/audit' + (query.length ? '?' + query.join('&') : ''));
  if (ticket !== latest) return;
  const t = table([['#', (a) => a.seq], ['When', (a) => a.at], ['Who', (a) => a.who],
    ['Through', (a) => a.through + ' ' + (a.address || '')], ['Action', (a) => a.action],
    ['Period', (a) => a.period ?? ''], ['Run', (a) => a.run ?? ''],
    ['Outcome', (a) => a.outcome], ['Detail', (a) => a.detail]], answer.audit,
    answer.audit.length + ' entries');
  $('#audit-table').replaceChildren(...t.childNodes);
}
