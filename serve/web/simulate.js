// A prospective loan's schedule from its terms: POST /api/v1/simulate, the
// payroll types and loan concepts to choose from read from the database.
import { get, post } from './api.js';
import { el, $, say, svgNode } from './dom.js';
import * as money from './money.js';
import { scheduleTable, endLine } from './schedule_view.js';

export async function load() {
  const [types, concepts] = await Promise.all([get('/api/v1/payroll-types'),
    get('/api/v1/concepts')]);
  $('#sim-type').replaceChildren(...types.payroll_types.map((t) =>
    el('option', { value: t.code, text: t.code + ': ' + t.description })));
  $('#sim-concept').replaceChildren(...concepts.concepts.map((c) =>
    el('option', { value: c.code, text: c.code + ': ' + c.description })));
}

function terms() {
  const number = (id) => Number($(id).value);
  return { payroll_type: $('#sim-type').value, concept: $('#sim-concept').value,
    amount: number('#sim-amount'), rate: number('#sim-rate'),
    installment: number('#sim-installment'), mode: $('#sim-mode').value,
    start: $('#sim-start').value, method: $('#sim-method').value,
    insurance_rate: number('#sim-insurance') };
}

async function simulate() {
  const box = $('#sim-result');
  const body = terms();
  try {
    const schedule = await post('/api/v1/simulate', body);
    money.learn(schedule);
    const chart = await post('/api/v1/simulate?format=svg', body, { kind: 'text' });
    box.replaceChildren(el('p', { class: 'note', text: money.legend() }), svgNode(chart),
      el('div', { class: 'scroll' }, scheduleTable(schedule, 'Schedule of the simulated loan')),
      endLine(schedule));
    say('');
  } catch (e) {
    box.replaceChildren();
    say('Could not simulate the loan: ' + e.message, 'error');
  }
}

export function wire() {
  $('#sim-form').addEventListener('submit', (event) => {
    event.preventDefault();
    simulate();
  });
}
