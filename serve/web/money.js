// Money as the service sends it: exact numbers in the currency's major
// units, shown to the decimals of the currency's minor units (META
// money_decimals, 2 until an answer says otherwise), with the currency.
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

export function amount(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return value ?? '';
  return value.toLocaleString('en-US', { minimumFractionDigits: decimals,
                                         maximumFractionDigits: decimals });
}

// "Amounts in XYZ, 2 decimals": said once above each table of money.
export function legend() {
  return 'Amounts in ' + (currency || 'the currency') + ', to ' + decimals +
         ' decimals (its minor units)';
}
