// A period opened: the engine's report of its latest run, shown in a shadow
// root so that the report's own style (allowed by the page's policy by its
// hash) stays inside it, and its listings as CSV saved from a blob.
import { get, seg } from './api.js';
import { $, say } from './dom.js';

let period = '';

export async function show(code) {
  period = code;
  $('#period-title').textContent = 'Period ' + code;
  const host = $('#report');
  const root = host.shadowRoot || host.attachShadow({ mode: 'open' });
  root.replaceChildren();
  const html = await get('/api/v1/periods/' + seg(code) + '/report', { kind: 'text' });
  // The policy allows no style attribute, also in a document parsed here:
  // each becomes data-style before the parse (the engine quotes every
  // attribute and escapes every quote in text), and its declarations (the
  // report's custom properties, such as --rule-color) are set through the
  // CSSOM, which the policy allows. Parsed as a document of its own, its
  // scripts (it has none) never run; none is kept.
  const doc = new DOMParser().parseFromString(html.replace(/(<[^>]*\s)style="/g, '$1data-style="'),
    'text/html');
  for (const node of doc.querySelectorAll('script, iframe, object, embed, link')) node.remove();
  for (const node of doc.body.querySelectorAll('*')) {
    for (const attr of [...node.attributes]) if (/^on/i.test(attr.name)) node.removeAttribute(attr.name);
  }
  const style = doc.querySelector('head style');
  if (style) root.append(document.importNode(style, true));
  for (const node of [...doc.body.childNodes]) root.append(document.importNode(node, true));
  for (const node of root.querySelectorAll('[data-style]')) {
    for (const declaration of node.dataset.style.split(';')) {
      const colon = declaration.indexOf(':');
      if (colon > 0) {
        node.style.setProperty(declaration.slice(0, colon).trim(), declaration.slice(colon + 1).trim());
      }
    }
    node.removeAttribute('data-style');
  }
}

async function download(listing) {
  try {
    const blob = await get('/api/v1/periods/' + seg(period) + '/' + listing + '?format=csv',
      { kind: 'blob' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = period + '-' + listing + '.csv';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  } catch (e) {
    say('Could not download the ' + listing + ' of period ' + period + ': ' + e.message, 'error');
  }
}

export function wire(back) {
  $('#period-back').addEventListener('click', back);
  for (const button of document.querySelectorAll('[data-download]')) {
    button.addEventListener('click', () => download(button.dataset.download));
  }
}
