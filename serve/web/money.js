// Money as the service sends it: exact numbers in the currency's major
// units, shown as the engine shows them (base/money.h): rounded half away
// from zero to the currency's minor units (META money_decimals, 2 until an
// answer says otherwise) from the value's 15 significant digits, so that
// 1.005 shows as 1.01 as it does in the engine's text and reports, with
// thousands grouped as on the engine's pages, and the currency after it
// where it is said.
let decimals = 2;
let currency = '';

// Takes what an answer says of the currency: money_decimals, currency
// (a code, or an object with code and decimals).
export function learn(answer) {
  if (!answer || typeof answer !== 'object') return;
  if (Number.isInteger(answer.money_decimals)) decimals = answer.money_decimals;
  const c = answer.currency;
  if (typeof c === 'string') currency = c;
  else if (c && typeof c === 'object') {
    if (typeof c.code === 'string') currency = c.code;
    if (Number.isInteger(c.decimals)) decimals = c.decimals;
    if (Number.isInteger(c.money_decimals)) decimals = c.money_decimals;
  }
}

// `value` as the engine writes it with `places` decimals, without
// grouping: "1234.50", "1.83" for 1.82754, "0.00" for -0.001.
export function fixed(value, places = decimals) {
  // The value's 15 significant digits D, as value = D * 10^(exponent - 14).
  const [mantissa, exponent] = Math.abs(value).toExponential(14).split('e');
  const digits = mantissa.replace('.', '');
  const shift = Number(exponent) - 14 + places;  // value * 10^places = D * 10^shift
  let units;
  if (shift >= 0) units = BigInt(digits) * 10n ** BigInt(shift);
  else {
    const keep = digits.length + shift;  // the digits before the minor units' end
    units = keep > 0 ? BigInt(digits.slice(0, keep)) : 0n;
    if (keep >= 0 && digits[keep] >= '5') units += 1n;  // a half goes away from zero
  }
  let text = units.toString().padStart(places + 1, '0');
  if (places > 0) text = text.slice(0, -places) + '.' + text.slice(-places);
  return (value < 0 && units !== 0n ? '-' : '') + text;
}

// An amount for a page: fixed, with thousands grouped ("1,234,567.50").
export function amount(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return value ?? '';
  const text = fixed(value);
  const sign = text.startsWith('-') ? '-' : '';
  const [whole, part] = text.slice(sign.length).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+$)/g, ',');
  return sign + grouped + (part !== undefined ? '.' + part : '');
}

// An amount with the currency after it, where one is set: "1,234.50 USD".
export function withCurrency(value) {
  const text = amount(value);
  return currency && typeof value === 'number' ? text + ' ' + currency : text;
}

// "Amounts in XYZ, 2 decimals": said once above each table of money.
export function legend() {
  return 'Amounts in ' + (currency || 'the currency') + ', to ' + decimals +
         ' decimals (its minor units)';
}
