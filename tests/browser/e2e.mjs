// End-to-end test of the example site in a real browser: headless Chromium (Debian's
// /usr/bin/chromium) driven by playwright-core.
//
// It starts the built server (RUELLE_BINARY) on a free port in a temporary working
// directory laid out as an operator would: ../www holds a copy of example/www and
// ../data/users.json starts as {}. Then, as a visitor would, it opens the home page,
// follows the link to the sign-up page, fills and submits the form, and reads the
// server's plain-text reply as the page. Finally it checks the user store on disk.
//
// Environment:
//   RUELLE_BINARY          the server executable (required)
//   RUELLE_SCREENSHOT_DIR  where the screenshots go (default: a new temporary folder, kept)
//   CHROMIUM               the browser (default /usr/bin/chromium)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const site_source = path.resolve(here, '../../example/www');
const server_binary = process.env.RUELLE_BINARY;
const browser_binary = process.env.CHROMIUM || '/usr/bin/chromium';
const start_timeout_ms = 15_000;
const step_timeout_ms = 20_000;

const browser_args = [
  '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

function step(text) {
  console.log(`ok - ${text}`);
}

function sha512_hex(text) {
  return createHash('sha512').update(text, 'utf8').digest('hex');
}

// Lays out <root>/work (the working directory), <root>/www and <root>/data/users.json.
function make_working_tree(root) {
  fs.cpSync(site_source, path.join(root, 'www'), { recursive: true });
  fs.mkdirSync(path.join(root, 'data'));
  fs.writeFileSync(path.join(root, 'data', 'users.json'), '{}');
  fs.mkdirSync(path.join(root, 'work'));
  return path.join(root, 'work');
}

// Starts the server with PORT=0 and resolves with { child, port, output } once it has
// printed its start message. output() returns everything it wrote so far.
function start_server(cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(server_binary, [], {
      cwd, env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    const output = () => `--- server stdout ---\n${stdout}--- server stderr ---\n${stderr}`;
    const timer = setTimeout(() => reject(new Error(`no start message within ${start_timeout_ms} ms\n${output()}`)),
                             start_timeout_ms);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = /^Server listening on port (\d+)$/m.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]), output, stdout: () => stdout });
      }
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}) before listening\n${output()}`));
    });
  });
}

// Fills the sign-up form with `user` and submits it; returns the reply page's text and
// the reply's Content-Type.
async function register(page, base, user) {
  await page.goto(`${base}/inscription.html`);
  for (const [name, value] of Object.entries(user)) await page.fill(`[name="${name}"]`, value);
  const [reply] = await Promise.all([
    page.waitForNavigation({ url: '**/htbin/register.py' }),
    page.click('button[type="submit"]'),
  ]);
  assert.equal(reply.status(), 200);
  return { text: (await page.innerText('body')).trim(), content_type: reply.headers()['content-type'] };
}

async function main() {
  assert.ok(server_binary, 'RUELLE_BINARY must name the built server');
  assert.ok(fs.existsSync(server_binary), `${server_binary} is missing: build the ruelle target first`);
  assert.ok(fs.existsSync(browser_binary), `${browser_binary} is missing: run scripts/install-deps.sh`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ruelle-browser-'));
  const shots = process.env.RUELLE_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ruelle-screenshots-'));
  fs.mkdirSync(shots, { recursive: true });
  const store = path.join(root, 'data', 'users.json');

  let server;
  let context;
  try {
    server = await start_server(make_working_tree(root));
    const base = `http://127.0.0.1:${server.port}`;
    step(`server started on port ${server.port}`);

    context = await chromium.launchPersistentContext(path.join(root, 'profile'), {
      executablePath: browser_binary, headless: true, args: browser_args,
      viewport: { width: 1024, height: 800 }, locale: 'fr-FR',
    });
    context.setDefaultTimeout(step_timeout_ms);
    const page = context.pages()[0] ?? await context.newPage();
    const failed_loads = [];
    page.on('response', (r) => { if (r.status() >= 400) failed_loads.push(`${r.status()} ${r.url()}`); });

    // Home page, with its style sheet and its logo.
    const home = await page.goto(`${base}/`);
    assert.equal(home.status(), 200);
    assert.equal(await page.title(), 'La Ruelle — Accueil');
    assert.equal(await page.innerText('h1'), 'Bienvenue dans la Ruelle');
    const logo_width = await page.$eval('.marque img', (img) => img.complete ? img.naturalWidth : 0);
    assert.ok(logo_width > 0, 'the logo is shown');
    const body_background = await page.$eval('body', (b) => getComputedStyle(b).backgroundColor);
    assert.equal(body_background, 'rgb(247, 244, 238)', 'the style sheet is applied');
    await page.screenshot({ path: path.join(shots, 'accueil.png'), fullPage: true });
    step('home page shows its text, style sheet and logo');

    // The link to the sign-up page, and the form as the browser sees it.
    await Promise.all([page.waitForURL('**/inscription.html'), page.click('text=S\'inscrire')]);
    assert.equal(await page.innerText('h1'), 'Créer un compte');
    const form = await page.$eval('form', (f) => ({
      action: new URL(f.action).pathname, method: f.method, enctype: f.enctype,
      fields: [...f.elements].filter((e) => e.name).map((e) => `${e.name}:${e.type}`),
    }));
    assert.deepEqual(form, {
      action: '/htbin/register.py', method: 'post', enctype: 'multipart/form-data',
      fields: ['username:text', 'useremail:email', 'userpwd:password', 'firstname:text', 'lastname:text',
               'birthdate:date'],
    });
    await page.screenshot({ path: path.join(shots, 'inscription.png'), fullPage: true });
    step('link leads to the sign-up page with its six fields');

    const alice = {
      username: 'alice', useremail: 'alice@example.org', userpwd: 'mot de passe secret',
      firstname: 'Alice', lastname: 'Martin', birthdate: '1990-04-12',
    };
    const first = await register(page, base, alice);
    assert.equal(first.text, "L'utilisateur alice a bien été enregistré");
    assert.match(first.content_type, /^text\/plain; charset=utf-8$/i);
    await page.screenshot({ path: path.join(shots, 'reponse.png') });
    step('registration answers with the success text');

    const again = await register(page, base, { ...alice, userpwd: 'autre chose' });
    assert.equal(again.text, "Erreur : Le nom d'utilisateur existe déjà");
    step('the same name again is refused');

    const eloise = {
      username: 'Éloïse', useremail: 'eloise@example.org', userpwd: 'çà et là — 🔑',
      firstname: 'Éloïse', lastname: 'Dupré-Noël', birthdate: '2001-12-31',
    };
    const accented = await register(page, base, eloise);
    assert.equal(accented.text, "L'utilisateur Éloïse a bien été enregistré");
    step('accented letters come back as typed');

    // The store holds both users, in order, with the password's SHA-512 digest only.
    const raw = fs.readFileSync(store, 'utf8');
    assert.ok(raw.includes('"Éloïse"'), `non-ASCII letters are stored unescaped: ${raw}`);
    const users = JSON.parse(raw);
    assert.deepEqual(Object.keys(users), ['alice', 'Éloïse']);
    for (const user of [alice, eloise]) {
      const stored = users[user.username];
      assert.deepEqual(Object.keys(stored), ['username', 'useremail', 'userpwd', 'firstname', 'lastname', 'birthdate']);
      assert.deepEqual(stored, { ...user, userpwd: sha512_hex(user.userpwd) });
    }
    step('the store holds both users with their SHA-512 password digests');

    // Every request was answered and logged; nothing the pages load is missing.
    assert.deepEqual(failed_loads, []);
    const log = server.stdout();
    assert.match(log, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? +\d+:\d\d:\d\d\.\d{6} GET {5}\[200\] \/inscription\.html$/m);
    assert.equal(log.match(/ POST {4}\[200\] \/htbin\/register\.py$/gm)?.length, 3, log);
    step('the console shows one log line per request');

    console.log(`screenshots in ${shots}`);
  } catch (e) {
    if (server) console.error(server.output());
    throw e;
  } finally {
    if (context) await context.close().catch(() => {});
    if (server) {
      server.child.removeAllListeners('exit');
      server.child.kill('SIGTERM');
    }
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 3 });
  }
}

main().then(
  () => { console.log('browser test passed'); },
  (e) => { console.error(e); process.exitCode = 1; },
);
