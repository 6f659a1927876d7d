// The walk of the web page in a real browser: a `pgksi serve` on a free
// loopback port over a demo payroll, Chromium (Debian's) driven by
// puppeteer-core, each role logged in and its views used as a person
// would, with the keyboard. Fails on a console error, a request to another
// host, an axe violation that is serious or critical, or a view that does
// not show what the service answered. A view whose endpoint this service
// does not have yet must show the service's refusal in #message; its
// checks are skipped, and said so.
//
//   node walk.mjs   (environment: PGKSI, DB, SHOTS, CHROMIUM, NODE_DEPS, PERIOD_1,
//                    PERIOD_2, LOAN; see web_test.sh)
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const env = process.env;
const require = createRequire(path.resolve(env.NODE_DEPS, 'node_modules', 'x.js'));
const puppeteer = require('puppeteer-core');
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const pgksi = (...args) => execFileSync(env.PGKSI, args, { encoding: 'utf8' });
const db = env.DB;
const P1 = env.PERIOD_1, P2 = env.PERIOD_2, LOAN = env.LOAN;
const skipped = [];
let failures = 0;
const check = (ok, what) => {
  if (!ok) { failures++; console.error('FAIL: ' + what); } else console.log('ok: ' + what);
};
const skip = (what, why) => { skipped.push(what + ': ' + why); console.log('SKIP: ' + what + ': ' + why); };

// The tokens, one a role, and an approver named as this machine's user:
// the same person as the one who runs `pgksi run` here.
const me = os.userInfo().username;
const tokens = {};
for (const [name, role] of [['vera', 'viewer'], ['olga', 'operator'], ['ana', 'approver'],
                            ['adam', 'admin'], [me, 'approver']]) {
  tokens[name] = pgksi('token', 'add', '--db', db, name, '--role', role).trim().split('\n').pop();
}

// The service.
const serve = spawn(env.PGKSI, ['serve', '--db', db, '--listen', '127.0.0.1:0'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
const serveLog = [];
serve.stderr.on('data', (d) => serveLog.push(String(d)));
const url = await new Promise((resolve, reject) => {
  let out = '';
  serve.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/listening on (http:\/\/\S+)/);
    if (m) resolve(m[1]);
  });
  serve.on('exit', (code) => reject(new Error('pgksi serve ended with ' + code + ': ' + serveLog.join(''))));
  setTimeout(() => reject(new Error('pgksi serve did not listen')), 30000);
});
const origin = new URL(url).origin;

// Whether the service has the path of METHOD PATH ("no such path" otherwise).
// A POST is asked with a key that no path takes, so that it changes nothing.
async function has(method, p) {
  const r = await fetch(origin + p, { method, headers: { Authorization: 'Bearer ' + tokens.adam },
    body: method === 'POST' ? '{"probe": true}' : undefined });
  if (r.status !== 404) return true;
  const body = await r.json().catch(() => ({}));
  return !String(body.detail || '').startsWith('no such path');
}
const api = async (p, token = tokens.adam, init = {}) => {
  const r = await fetch(origin + p, { ...init, headers: { Authorization: 'Bearer ' + token,
    ...(init.headers || {}) } });
  return { status: r.status, body: await r.text() };
};

const browser = await puppeteer.launch({
  executablePath: env.CHROMIUM, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'],
});
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 900 });
const downloads = fs.mkdtempSync(path.join(env.SHOTS, 'downloads-'));
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

const consoleErrors = [];
page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
page.on('pageerror', (e) => consoleErrors.push('page error: ' + e.message));
const foreign = [];
page.on('request', (r) => {
  const u = r.url();
  if (!u.startsWith(origin + '/') && !u.startsWith('blob:' + origin) && !u.startsWith('data:')) foreign.push(u);
});
// A refusal of the service (4xx) shows in the console as a failed
// resource; it is what the page expects and says in #message.
const expectedConsole = (text) => /Failed to load resource: the server responded with a status of 4\d\d/.test(text);

const text = (sel) => page.$eval(sel, (e) => e.textContent.trim()).catch(() => '');
const visible = (sel) => page.$eval(sel, (e) => !e.closest('[hidden]') && e.getClientRects().length > 0).catch(() => false);
const message = () => text('#message');
const shots = [];
async function shot(name) {
  const file = path.join(env.SHOTS, name + '.png');
  await page.screenshot({ path: file, fullPage: true });
  shots.push(file);
}
async function axe(view) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  check(bad.length === 0, 'axe on ' + view + ': no serious or critical violation' +
    (bad.length ? ' (' + bad.map((v) => v.id + ' ' + v.nodes.map((n) => n.target.join(' ')).join('; ')).join(' | ') + ')' : ''));
}
// At a phone's width the view fits: the page does not scroll sideways, no
// element shown reaches past its right edge, and no scrolling box (.scroll)
// hides a part of its content to the side.
const PHONE = { width: 375, height: 667 };
async function fitsPhone(view) {
  const over = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '');
    const past = [...document.querySelectorAll('body *')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.right > width + 0.5 && !e.closest('thead');
    }).map((e) => name(e) + ' to ' + Math.round(e.getBoundingClientRect().right));
    const scrolled = [...document.querySelectorAll('.scroll')]
      .filter((e) => e.getClientRects().length > 0 && e.scrollWidth > e.clientWidth + 1)
      .map((e) => name(e.firstElementChild || e) + ' ' + e.scrollWidth + ' in ' + e.clientWidth);
    return { page: document.documentElement.scrollWidth - width, past, scrolled };
  });
  check(over.page <= 0 && over.past.length === 0 && over.scrolled.length === 0,
    `${view} fits ${PHONE.width} px without scrolling sideways` +
    (over.page > 0 || over.past.length || over.scrolled.length
      ? ` (page ${over.page} px wider; past the edge: ${over.past.slice(0, 5).join(', ')}; scrolled: ${over.scrolled.join(', ')})` : ''));
}
// The money of the engine's text summary of a run: concept -> "1234.50 USD".
function textTotals(summaryText) {
  const totals = {};
  for (const m of summaryText.matchAll(/^ {4}(\S+) +\d+ +total (.+)$/gm)) totals[m[1]] = m[2];
  return totals;
}

// Waits until `f` in the page is true.
const until = (f, ...args) => page.waitForFunction(f, { timeout: 30000 }, ...args);
const row = (code) => `#periods tr[data-period="${code}"]`;
const state = (code) => page.$eval(row(code), (e) => e.dataset.state);

async function login(name) {
  await page.goto(origin + '/');
  await page.focus('#token');
  await page.keyboard.type(tokens[name]);
  await page.keyboard.press('Enter');
  await until(() => !document.querySelector('#whoami').hidden);
  await until(() => document.querySelectorAll('#periods tbody tr').length > 0);
  check((await text('#whoami')).startsWith(name + ' ('), name + ' is logged in');
}
async function logout() {
  await page.click('#logout');
  await until(() => !document.querySelector('#login-view').hidden);
  check(await page.evaluate(() => sessionStorage.length === 0), 'the log-out forgets the token');
}
const buttons = (action) => page.$$eval(`#periods button[data-action="${action}"]`, (b) => b.filter((x) => !x.disabled).length);
async function press(action, code) {
  await page.focus(`${row(code)} button[data-action="${action}"]`);
  await page.keyboard.press('Enter');
}

// The report's style applies (the page's policy allows it by its hash),
// and its custom properties were set.
async function checkReport(what) {
  const seen = await page.evaluate(() => {
    const root = document.querySelector('#report').shadowRoot;
    const rule = root.querySelector('tbody.rule');
    return { th: getComputedStyle(root.querySelector('th')).backgroundColor,
             rule: rule ? getComputedStyle(rule).getPropertyValue('--rule-color').trim() : null,
             styled: root.querySelectorAll('[style]').length };
  });
  check(seen.th === 'rgb(238, 238, 238)', what + ' keeps its style under the page\'s policy (' + seen.th + ')');
  check(seen.rule === null || /^#[0-9a-f]+$/.test(seen.rule), what + ' keeps its colours (' + seen.rule + ')');
}

const haveRun = await has('POST', `/api/v1/periods/${P1}/run`);
const haveReport = await has('GET', `/api/v1/periods/${P1}/report`);
const haveLoan = await has('GET', `/api/v1/loans/${LOAN}`);
const haveExplain = await has('GET', `/api/v1/loans/${LOAN}/explain?period=${P1}`);
const haveSvg = (await api(`/api/v1/loans/${LOAN}/schedule?format=svg`)).status === 200;
const haveSimulate = await has('POST', '/api/v1/simulate') && await has('GET', '/api/v1/payroll-types');

try {
  // The login page, and a wrong token.
  await page.goto(origin + '/');
  await shot('login');
  await axe('the login');
  await page.type('#token', 'not-a-token');
  await page.keyboard.press('Enter');
  await until(() => /token/.test(document.querySelector('#message').textContent));
  check(/not valid/.test(await message()), 'a wrong token is refused: ' + await message());

  // The viewer: periods, and no working run, post or reopen.
  await login('vera');
  check(await buttons('run') + await buttons('post') + await buttons('reopen') === 0,
    'the viewer has no run, post or reopen button');
  await shot('periods-viewer');
  await axe('the periods (viewer)');
  await page.setViewport(PHONE);
  await shot('periods-phone');
  await fitsPhone('the periods (viewer)');
  await axe('the periods on a phone');
  await page.setViewport({ width: 1280, height: 900 });
  await logout();

  // The operator runs P1 (four-eyes on), on a phone.
  pgksi('config', '--db', db, 'four-eyes', 'on');
  await login('olga');
  check(await buttons('run') > 0 && await buttons('post') === 0, 'the operator may run, not post');
  await page.setViewport(PHONE);
  await press('run', P1);
  if (haveRun) {
    await until(() => !document.querySelector('#job-summary').hidden);
    check(await page.$('#job-progress') !== null, 'the run showed its progress bar');
    const said = await text('#job-summary');
    check(/stored/.test(said), 'the run shows its summary: ' + said.slice(0, 80));
    await until((c) => /run 1/.test(document.querySelector(`#periods tr[data-period="${c}"]`).children[4].textContent), P1);
    // The summary is labelled values, not the answer's JSON: no key such
    // as loans_seen, no brace; the counts are the stored run's, and each
    // concept's total is written as the engine's own text writes it.
    const terms = await page.$$eval('#job-summary dl dt', (dts) =>
      Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    const keys = Object.keys(JSON.parse(pgksi('run', '--db', db, '--period', P1, '--dry-run', '--json')));
    const raw = [...(said.match(/\b[a-z]+(?:_[a-z]+)+\b|[{}"]/g) || []),
      ...Object.keys(terms).filter((t) => keys.some((k) => t === k || t === k.replace(/_/g, ' ')))];
    check(keys.includes('loans_seen') && raw.length === 0,
      'the run\'s summary shows no raw JSON key' + (raw.length ? ': ' + raw.slice(0, 5).join(' ') : ''));
    const stored = JSON.parse((await api('/api/v1/periods/' + P1)).body).run;
    check(terms['Loans seen'] !== undefined && terms.Calculated === String(stored.loans) &&
          terms.Rows === String(stored.rows) && terms['Held back'].startsWith(String(stored.held_back) + ' '),
      `the summary's labelled counts are the stored run's (${JSON.stringify(terms).slice(0, 160)})`);
    const engine = textTotals(pgksi('run', '--db', db, '--period', P1, '--dry-run'));
    const shownTotals = await page.$$eval('#job-summary td[data-concept]',
      (cells) => Object.fromEntries(cells.map((c) => [c.dataset.concept, c.textContent])));
    const concepts = Object.keys(engine);
    check(concepts.length > 0 && Object.keys(shownTotals).length === concepts.length &&
          concepts.every((c) => shownTotals[c] !== undefined && shownTotals[c].replace(/,/g, '') === engine[c] &&
                                /^-?\d{1,3}(,\d{3})*(\.\d+)?( [A-Z]{3})?$/.test(shownTotals[c])),
      'the summary\'s totals by concept are the engine\'s, grouped (' +
      concepts.slice(0, 3).map((c) => c + ' ' + shownTotals[c] + ' / ' + engine[c]).join(', ') + ')');
    await shot('run-done-phone');
    await fitsPhone('the periods with a run\'s summary');
    await page.setViewport({ width: 1280, height: 900 });
    await shot('run-done');
    await axe('the periods after a run');
  } else {
    await until(() => /no such path/.test(document.querySelector('#message').textContent));
    check(/no such path/.test(await message()), 'the run without its endpoint says the service\'s refusal: ' + await message());
    check(await state(P1) === 'open', 'a refused run leaves the row as it was');
    skip('the run with progress and summary', 'POST /api/v1/periods/{period}/run is not on this service yet');
    pgksi('run', '--db', db, '--period', P1, '-q');
  }
  await logout();

  // The approver posts P1, which another person stored.
  await login('ana');
  await page.select('#period-type', 'QUI');
  const before = await state(P1);
  const latest = JSON.parse((await api('/api/v1/periods/' + P1)).body).run;
  const cells = await page.$eval(row(P1), (r) => [...r.children].map((c) => c.textContent));
  check(cells[5] === String(latest.loans) && cells[6] === String(latest.rows) &&
        cells[7] === String(latest.held_back) && cells[8] === String(latest.rejected),
    `the row of ${P1} shows its run's loans, rows, held back and rejected (${cells.slice(5, 9).join(' ')})`);
  await press('post', P1);
  await until((c) => document.querySelector(`#periods tr[data-period="${c}"]`)?.dataset.state === 'posted' ||
    /Could not/.test(document.querySelector('#message').textContent), P1);
  check(await state(P1) === 'posted', `the approver posted ${P1} (from ${before}): ` + await message());
  await shot('posted');
  await logout();

  // P2 stored by the approver's own person: refused with four-eyes on,
  // posted with it off.
  pgksi('run', '--db', db, '--period', P2, '-q');
  await login(me);
  await page.select('#period-type', 'QUI');
  const stored = await state(P2);
  await press('post', P2);
  await until(() => /Could not|Posted/.test(document.querySelector('#message').textContent));
  check(/four-eyes is on/.test(await message()), 'four-eyes refuses the post as the service words it: ' + await message());
  check(await state(P2) === stored, 'the refused post leaves the row as it was');
  await shot('four-eyes-refused');
  await axe('a refusal');
  pgksi('config', '--db', db, 'four-eyes', 'off');
  await press('post', P2);
  await until((c) => document.querySelector(`#periods tr[data-period="${c}"]`)?.dataset.state === 'posted', P2);
  check(true, 'with four-eyes off the same person posts ' + P2);
  await press('reopen', P2);
  await until((c) => document.querySelector(`#periods tr[data-period="${c}"]`)?.dataset.state !== 'posted', P2);
  check(/Reopened/.test(await message()), 'the approver reopens ' + P2);

  // A period opened: its report and its CSV.
  await press('open', P1);
  await until(() => !document.querySelector('#period-view').hidden);
  if (haveReport) {
    await until(() => document.querySelector('#report').shadowRoot?.querySelector('table'));
    await checkReport('the report');
    await page.click('[data-download="results"]');
    const deadline = Date.now() + 15000;
    let csv = '';
    while (Date.now() < deadline && !csv) {
      const f = fs.readdirSync(downloads).find((n) => n.endsWith('.csv'));
      if (f) csv = fs.readFileSync(path.join(downloads, f), 'utf8');
      else await new Promise((r) => setTimeout(r, 200));
    }
    const cli = pgksi('export', '--db', db, 'results', '--period', P1);
    check(csv === cli, 'the results downloaded equal pgksi export results');
  } else {
    await until(() => /no such path/.test(document.querySelector('#message').textContent));
    check(/no such path/.test(await message()), 'the report without its endpoint says the service\'s refusal');
    skip('the report from the service and its CSV', 'GET /api/v1/periods/{period}/report and the listings are not on this service yet');
    // Until the service has the path, the page is shown the page that
    // `pgksi report` writes, answered in the service's place, to check that
    // it keeps its styles under the page's policy.
    const file = path.join(env.SHOTS, 'report.html');
    pgksi('report', '--db', db, '--period', P1, '--html', file);
    const html = fs.readFileSync(file, 'utf8');
    await page.setRequestInterception(true);
    const answer = (r) => {
      if (r.url().startsWith(origin + '/api/v1/periods/' + P1 + '/report')) {
        r.respond({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
      } else r.continue();
    };
    page.on('request', answer);
    await page.click('#period-back');
    await until(() => !document.querySelector('#periods-view').hidden && document.querySelector('#periods tbody tr'));
    await press('open', P1);
    await until(() => document.querySelector('#report').shadowRoot?.querySelector('table'));
    page.off('request', answer);
    await page.setRequestInterception(false);
    await checkReport('the report of pgksi report');
  }
  await shot('period');
  await axe('a period');

  // A loan: schedule (chart and table) and explanation.
  await page.click('#nav button[data-view="loan-view"]');
  await page.focus('#loan-search');
  await page.keyboard.type(LOAN);
  await page.keyboard.press('Enter');
  await until(() => !document.querySelector('#schedule-table').hidden);
  const schedule = JSON.parse(pgksi('schedule', '--db', db, '--loan', LOAN, '--json'));
  const shown = await page.$$eval('#schedule-table tbody tr', (r) => r.length);
  check(shown === schedule.periods.length, `the schedule table has the ${schedule.periods.length} periods of pgksi schedule`);
  if (haveSvg) check(await page.$('#schedule svg.chart') !== null, 'the schedule chart is inline');
  else skip('the schedule chart', 'GET /api/v1/loans/{loan}/schedule?format=svg is not on this service yet');
  if (!haveLoan) skip('the loan\'s terms', 'GET /api/v1/loans/{loan} is not on this service yet');
  await page.select('#explain-period', schedule.periods[0].period);
  await page.click('#explain-go');
  if (haveExplain) {
    await until(() => document.querySelector('#explain section'));
    check(true, 'the explanation appears');
  } else {
    await until(() => /explanation/.test(document.querySelector('#message').textContent));
    check(/no such path/.test(await message()), 'the explanation without its endpoint says the service\'s refusal');
    skip('the explanation', 'GET /api/v1/loans/{loan}/explain is not on this service yet');
  }
  await shot('loan');
  await axe('a loan');

  // The simulation.
  await page.click('#nav button[data-view="simulate"]');
  if (haveSimulate) {
    let sent = null;
    const capture = (r) => {
      if (r.method() === 'POST' && r.url() === origin + '/api/v1/simulate') sent = r.postData();
    };
    page.on('request', capture);
    // A consumer loan of the semi-monthly payroll, with interest.
    await until(() => document.querySelector('#sim-type option[value="QUI"]') &&
      document.querySelector('#sim-concept option[value="CON"]'));
    await page.select('#sim-type', 'QUI');
    await page.select('#sim-concept', 'CON');
    await page.type('#sim-insurance', '.5');
    await page.type('#sim-amount', '100000');
    await page.type('#sim-rate', '12');
    await page.type('#sim-installment', '5000');
    await page.type('#sim-start', '01012025');
    await page.focus('#sim-go');
    await page.keyboard.press('Enter');
    await until(() => document.querySelector('#sim-result [data-totals]') ||
      /Could not simulate/.test(document.querySelector('#message').textContent));
    page.off('request', capture);
    check(sent !== null, 'the simulation sent its terms: ' + sent);
    check(await page.$('#sim-result svg.chart') !== null, 'the simulation shows its chart: ' + await message());
    // The totals shown are those of the schedule the service answers to the
    // same terms, to the currency's decimals.
    const answer = JSON.parse((await api('/api/v1/simulate', tokens.vera,
      { method: 'POST', body: sent, headers: { 'Content-Type': 'application/json' } })).body);
    const expected = {};
    for (const p of answer.periods || []) {
      for (const r of p.rows) expected[r.concept] = (expected[r.concept] || 0) + r.amount;
    }
    const totals = await page.$$eval('#sim-result [data-totals] td[data-concept]',
      (c) => c.map((x) => [x.dataset.concept, Number(x.textContent.replace(/,/g, ''))]));
    check(totals.length >= 2 && totals.length === Object.keys(expected).length &&
          totals.every(([c, v]) => Math.abs(v - expected[c]) < 0.005 + 1e-9),
      'the simulation\'s totals are those of the schedule of the same terms: ' + JSON.stringify(totals));
  } else {
    await until(() => /no such path/.test(document.querySelector('#message').textContent));
    check(/no such path/.test(await message()), 'the simulation without its endpoints says the service\'s refusal');
    skip('the simulation', 'POST /api/v1/simulate and GET /api/v1/payroll-types are not on this service yet');
  }
  await shot('simulate');
  await axe('the simulation');
  await page.setViewport({ width: 390, height: 844 });
  await shot('simulate-phone');
  await page.setViewport({ width: 1280, height: 900 });
  await logout();

  // The admin's audit, filtered; a revoked token returns to the login.
  await login('adam');
  await page.click('#nav button[data-view="audit"]');
  await page.type('#audit-period', P2);
  await page.click('#audit-go');
  await until((p) => { const rows = [...document.querySelectorAll('#audit-table tbody tr')];
    return rows.length > 0 && rows.every((r) => r.children[5].textContent === p); }, P2);
  const actions = await page.$$eval('#audit-table tbody tr', (r) => r.map((x) => x.children[4].textContent));
  check(actions.includes('post') && actions.includes('reopen') && !actions.includes('token add'), 'the audit of ' + P2 + ' shows its post and reopen: ' + actions.join(','));
  await shot('audit');
  await axe('the audit');
  pgksi('token', 'revoke', '--db', db, 'adam');
  await page.click('#nav button[data-view="periods-view"]');
  await until(() => !document.querySelector('#login-view').hidden);
  check(/not valid/.test(await message()), 'a revoked token returns to the login with the message: ' + await message());
} catch (e) {
  failures++;
  console.error('FAIL: ' + e.stack);
  await shot('failure').catch(() => {});
} finally {
  const errors = consoleErrors.filter((t) => !expectedConsole(t));
  check(errors.length === 0, 'no console error' + (errors.length ? ': ' + errors.join(' | ') : ''));
  check(foreign.length === 0, 'no request to another host' + (foreign.length ? ': ' + foreign.join(' ') : ''));
  await browser.close();
  serve.kill('SIGTERM');
}
console.log('screenshots: ' + shots.join(' '));
if (skipped.length) console.log('skipped:\n  ' + skipped.join('\n  '));
process.exit(failures ? 1 : 0);
