// Small helpers that build the page's elements. Text from the database is
// only ever set as textContent, never parsed as HTML.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null) continue;
    if (name === 'text') node.textContent = typeof value === 'boolean' ? (value ? 'yes' : 'no') : String(value);
    else if (value !== false) node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const $ = (selector) => document.querySelector(selector);

// Says `text` in #message: an error in red, a done thing in green.
export function say(text, kind = 'info') {
  const box = $('#message');
  box.textContent = text;
  box.className = kind;
}

// A table of `rows`: `columns` as [heading, (row) => value, amount?].
export function table(columns, rows, caption) {
  const head = el('tr', {}, ...columns.map(([h, , amount]) =>
    el('th', { scope: 'col', class: amount ? 'amount' : null, text: h })));
  const body = rows.map((row) => el('tr', {}, ...columns.map(([, f, amount]) =>
    el('td', { class: amount ? 'amount' : null, text: f(row) ?? '' }))));
  return el('table', {}, caption ? el('caption', { text: caption }) : null,
    el('thead', {}, head), el('tbody', {}, ...body));
}

// The engine's SVG chart, parsed as XML (never as HTML) and kept without
// scripts, event handlers or links, as an element of this page.
export function svgNode(text) {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  const root = doc.documentElement;
  if (root.nodeName !== 'svg') throw new Error('the chart is not an SVG document');
  for (const bad of root.querySelectorAll('script, foreignObject, a, use, image')) bad.remove();
  for (const node of [root, ...root.querySelectorAll('*')]) {
    for (const attr of [...node.attributes]) {
      if (/^on/i.test(attr.name) || /href$/i.test(attr.name)) node.removeAttribute(attr.name);
    }
  }
  return document.importNode(root, true);
}
