// Checks every answer that the service's tests got (the JSON lines that
// tests/unit/serve/serve_fixture.h writes where PGKSI_SERVE_RESPONSES
// points) against the OpenAPI document: the path and method are in it,
// the status is one of the operation's, the content type one of the
// status's, and a JSON body is valid under its schema (JSON Schema 2020-12,
// as OpenAPI 3.1 has it, by Ajv).
//
//   node check_responses.mjs OPENAPI.json DIR
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(process.cwd(), 'package.json'));
const Ajv2020 = require('ajv/dist/2020').default;

const [documentPath, dir] = process.argv.slice(2);
const doc = JSON.parse(fs.readFileSync(documentPath, 'utf8'));
const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema(doc, 'openapi.json');

const pointer = (parts) => parts.map((p) => String(p).replace(/~/g, '~0').replace(/\//g, '~1')).join('/');
const templates = Object.keys(doc.paths).map((t) => ({
  template: t,
  literal: !t.includes('{'),
  re: new RegExp('^' + t.replace(/[.]/g, '\\.').replace(/\{[a-z_]+\}/g, '[^/]+') + '$'),
}));

let checked = 0;
const failures = [];
const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.jsonl')) : [];
for (const file of files) {
  for (const line of fs.readFileSync(path.join(dir, file), 'utf8').split('\n')) {
    if (!line) continue;
    const r = JSON.parse(line);
    if (r.status === 0) continue;  // no answer: a test of a cut connection
    // The web page's own files (docs/web.md) are served beside the API and
    // are no part of it: the document describes the API alone.
    const file = r.path.split('?')[0];
    if (r.method === 'GET' && (file === '/' || file.startsWith('/ui/'))) continue;
    const where = `${r.method} ${r.path} -> ${r.status}`;
    const bare = decodeURI(r.path.split('?')[0]);
    const matches = templates.filter((t) => t.re.test(r.path.split('?')[0]) || t.re.test(bare));
    const found = matches.find((t) => t.literal) || matches[0];
    const base = (r.content_type || '').split(';')[0].trim();
    const op = found && doc.paths[found.template][r.method.toLowerCase()];
    let schemaAt = null;
    if (!op) {
      // A path or method the service does not have: a problem document.
      if (r.status !== 404 && r.status !== 405 && r.status !== 400 && r.status !== 413) {
        failures.push(`${where}: not in the document`);
        continue;
      }
      schemaAt = '#/components/schemas/Problem';
    } else {
      const response = op.responses[String(r.status)] || op.responses.default;
      if (!response) {
        failures.push(`${where}: status not documented for ${found.template}`);
        continue;
      }
      const resolved = response.$ref ? doc.components.responses[response.$ref.split('/').pop()] : response;
      const at = response.$ref ? ['components', 'responses', response.$ref.split('/').pop()]
                               : ['paths', found.template, r.method.toLowerCase(), 'responses', String(r.status)];
      if (resolved.content && !resolved.content[base]) {
        failures.push(`${where}: content type ${base} not documented`);
        continue;
      }
      if (resolved.content) schemaAt = '#/' + pointer([...at, 'content', base, 'schema']);
    }
    checked += 1;
    if (!schemaAt || !(base === 'application/json' || base === 'application/problem+json')) continue;
    let body;
    try {
      body = JSON.parse(r.body);
    } catch (e) {
      failures.push(`${where}: the body is not JSON: ${e.message}`);
      continue;
    }
    const validate = ajv.getSchema('openapi.json' + schemaAt);
    if (!validate) {
      failures.push(`${where}: no schema at ${schemaAt}`);
    } else if (!validate(body)) {
      failures.push(`${where}: ${ajv.errorsText(validate.errors)}\n    ${r.body.slice(0, 300)}`);
    }
  }
}
if (checked === 0) failures.push(`no answers to check in ${dir}`);
for (const f of failures) console.error(f);
console.log(`${checked} answers checked against ${documentPath}, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
