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
  // Parsed as a document of its own: its scripts (it has none) never run.
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const node of doc.querySelectorAll('script')) node.remove();
  const style = doc.querySelector('head style');
  if (style) root.append(document.importNode(style, true));
  for (const node of [...doc.body.childNodes]) root.append(document.importNode(node, true));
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
