// The account site on loopback for the page tests: answers each known request with the site's
// JSON (fixtures/site.json) and records what was asked. A test
// may put routes of its own in front of `routes`: the first that fits answers. A route whose path
// carries a query answers that query alone; a route's `until` (a promise) holds its answer; a
// route's `bytes` (a Buffer) is served as they are in place of a JSON body.
// Run alone (node site_peer.mjs PORT [ROUTES.json ...]) it serves, with the routes of those files
// in front, until it is ended.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtureRoutes = JSON.parse(readFileSync(path.join(here, 'fixtures', 'site.json'), 'utf8')).routes;

export function startSitePeer(port, frontRoutes = []) {
  const routes = [...frontRoutes, ...fixtureRoutes];
  const requests = [];
  const fits = (route, request) => route.method === request.method
    && route.path === (route.path.includes('?') ? request.url : request.url.split('?')[0]);
  const server = createServer(async (request, response) => {
    requests.push(`${request.method} ${request.url}`);
    const known = routes.find((route) => fits(route, request));
    await known?.until;
    const bytes = known?.bytes;
    response.writeHead(known?.status ?? 404, { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' });
    response.end(bytes ?? JSON.stringify(known?.body ?? { message: 'not found' }));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, requests, routes, port: server.address().port }));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [port, ...files] = process.argv.slice(2);
  const extra = files.flatMap((file) => JSON.parse(readFileSync(file, 'utf8')).routes);
  await startSitePeer(Number(port), extra);
}
