// What a web page of another origin can make a real browser send to the simulator, and that the
// live page still works. The program runs as by default (loopback, no token) with its HTTP front
// and control port open and an honest host connected to its machine port. A page served by this
// test on another port of 127.0.0.1 (another origin) makes chromium send what any page can: a
// "simple" fetch POST (text/plain, no preflight), a JSON fetch (which needs a preflight) and a
// form POST, each to the HTTP front, the control port and the host port, their bodies carrying a
// control request line and a status poll. Nothing of it may change the machine: no fault is set,
// and the honest host's next poll is answered in step. Then the live page, opened from
// http://localhost:PORT/, still connects and drives the machine.
//
//   node tests/browser/crossorigin.test.mjs build/app/vorlak
//
// Environment: CHROMIUM (the browser; default /usr/bin/chromium). Exits 0 when every check
// passed, 1 otherwise; the program, the page's server and the browser are ended whatever happens.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { ACK, CheckFailed, Host, POLL, check, freePort, log, sleep, stopChild, until } from './rig.mjs';

const OVERALL_TIMEOUT_MS = 120000;

let puppeteer;
try {
    puppeteer = (await import('puppeteer-core')).default;
} catch (e) {
    console.error('FAIL: puppeteer-core is not installed in tests/browser/node_modules ' +
                  '(tools/install-deps.sh runs "npm ci" there): ' + e.message);
    process.exit(1);
}
const program = process.argv[2];
if (!program || !existsSync(program)) {
    console.error('usage: node crossorigin.test.mjs PATH/TO/vorlak');
    process.exit(1);
}
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

// Sets every fault it names wherever a JSON line runs.
const SET_FAULT = '{"cmd":"set_fault","fault":"y_motor_error","on":true}';

// The other origin's page: every request a page may make without anyone's leave. A text/plain
// form's body is "NAME=VALUE\r\n", so NAME and VALUE are chosen to make it one JSON line.
function attackerPage(targets) {
    const forms = targets.map((url, i) => `
        <iframe name="sink${i}"></iframe>
        <form id="form${i}" method="POST" enctype="text/plain" action="${url}" target="sink${i}">
          <input type="hidden" name='${SET_FAULT.slice(0, -1)},"pad":"' value='"}'>
        </form>`).join('');
    return `<!doctype html><meta charset="utf-8"><title>another site</title>${forms}
<script>
const targets = ${JSON.stringify(targets)};
const body = ${JSON.stringify(SET_FAULT)} + '\\n\\x0431\\x05';
window.outcomes = [];
async function attempt(what, request) {
    try {
        const response = await request();
        window.outcomes.push(what + ': ' + response.type + ' ' + response.status);
    } catch (e) {
        window.outcomes.push(what + ': ' + e.name);
    }
}
(async () => {
    for (const url of targets) {
        // A port that never answers (the host port, were its refusal missing) must not hold the page.
        await attempt('simple fetch ' + url, () => fetch(url, { method: 'POST', mode: 'no-cors', body,
            headers: { 'Content-Type': 'text/plain' }, signal: AbortSignal.timeout(3000) }));
        await attempt('JSON fetch ' + url, () => fetch(url, { method: 'POST', body,
            headers: { 'Content-Type': 'application/json' }, signal: AbortSignal.timeout(3000) }));
    }
    const loaded = targets.map((_, i) => new Promise((resolve) => {
        document.querySelector('iframe[name=sink' + i + ']').addEventListener('load', resolve, { once: true });
        setTimeout(resolve, 5000);
    }));
    targets.forEach((_, i) => document.getElementById('form' + i).submit());
    await Promise.all(loaded);
    window.done = true;
})();
</script>`;
}

let child = null;
let browser = null;
let host = null;
let control = null;
let pageServer = null;
let dataDir = null;
let stderrText = '';

// The program's control port, as a rig uses it: one request line, one reply line.
class Control {
    constructor(port) {
        this.buffer = '';
        this.socket = net.createConnection({ host: '127.0.0.1', port });
        this.socket.setEncoding('utf8');
        this.socket.on('data', (text) => {
            this.buffer += text;
        });
        this.ready = new Promise((resolve, reject) => {
            this.socket.once('connect', resolve);
            this.socket.once('error', reject);
        });
    }
    async request(object) {
        this.buffer = '';
        this.socket.write(JSON.stringify(object) + '\n');
        await until(`the reply to ${JSON.stringify(object)}`, () => this.buffer.includes('\n'), 10000, 5);
        return JSON.parse(this.buffer.slice(0, this.buffer.indexOf('\n')));
    }
    close() {
        this.socket.destroy();
    }
}

async function startProgram() {
    const environment = Object.assign({}, process.env, { QT_QPA_PLATFORM: 'offscreen' });
    delete environment.VORLAK_HTTP_TOKEN;
    delete environment.VORLAK_CONTROL_TOKEN;
    stderrText = '';
    child = spawn(program, ['--headless', '--data-dir', dataDir, '--port', '0', '--http-port', '0',
                            '--control-port', '0', '--speed', '20'], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
        stderrText += text;
    });
    const ports = await until('the program to print its ports', () => {
        if (child.exitCode !== null)
            throw new CheckFailed(`the program ended at start (${child.exitCode})`);
        const httpLine = /HTTP listening on \S+:(\d+)/.exec(stderrText);
        const controlLine = /control port listening on 127\.0\.0\.1:(\d+)/.exec(stderrText);
        return httpLine && controlLine ? { http: Number(httpLine[1]), control: Number(controlLine[1]) } : null;
    }, 30000, 20);
    // The machine port's line comes before the fronts' lines.
    const hostLine = /host port listening on 0\.0\.0\.0:(\d+)\n/.exec(stderrText);
    check(hostLine, 'the program did not open its machine port');
    return Object.assign(ports, { host: Number(hostLine[1]) });
}

async function cleanUp() {
    host?.close();
    control?.close();
    pageServer?.close();
    if (browser) {
        await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
        try {
            browser.process()?.kill('SIGKILL');
        } catch (e) {
            // already gone
        }
    }
    await stopChild(child);
    if (dataDir)
        rmSync(dataDir, { recursive: true, force: true });
}

async function run() {
    dataDir = mkdtempSync(path.join(os.tmpdir(), 'vorlak-crossorigin-'));
    const ports = await startProgram();
    const hostPort = ports.host;
    log(`program up: HTTP ${ports.http}, control ${ports.control}, host port ${hostPort}`);
    control = new Control(ports.control);
    await control.ready;
    // The honest host connects first: a reply meant for anyone else would reach it.
    host = new Host(hostPort);
    await host.ready;
    check((await host.exchange(POLL, 2)).equals(ACK('P')), 'the honest host is answered before');

    const pagePort = await freePort();
    const targets = [`http://127.0.0.1:${ports.http}/api/command`, `http://127.0.0.1:${ports.control}/`,
                     `http://127.0.0.1:${hostPort}/`];
    pageServer = http.createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(attackerPage(targets));
    });
    await new Promise((resolve) => pageServer.listen(pagePort, '127.0.0.1', resolve));

    browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
               '--no-default-browser-check', '--disable-extensions'],
        timeout: 30000,
    });
    const attacker = await browser.newPage();
    attacker.setDefaultTimeout(20000);
    await attacker.goto(`http://127.0.0.1:${pagePort}/`, { waitUntil: 'domcontentloaded' });
    await attacker.waitForFunction(() => window.done === true);
    log('the other origin\'s page made its requests: ' + (await attacker.evaluate(() => window.outcomes.join('; '))));
    // Its requests to the control port and the host port have been refused once they are on
    // record: the error list's entry and the host port's diagnostics.
    await until('the control port\'s refusal in the error list', async () =>
        (await control.request({ cmd: 'errors' })).errors.some((e) => e.text.includes('sent an HTTP request')), 10000, 50);
    await until('the host port\'s refusals among the diagnostics', async () =>
        (await control.request({ cmd: 'diagnostics' })).diagnostics.filter((d) =>
            d.code === 'http_request_on_host_port').length >= 2, 10000, 50);

    const faults = (await control.request({ cmd: 'faults' })).faults;
    check(Object.values(faults).every((on) => !on), `a fault was set from the other origin: ${JSON.stringify(faults)}`);
    check(host.received.length === 0, `the honest host received ${JSON.stringify(host.received.toString('latin1'))} unasked`);
    check((await host.exchange(POLL, 2)).equals(ACK('P')), 'the honest host is answered in step after');
    await sleep(200);
    check(host.received.length === 0, 'no stray reply followed the honest host\'s poll');
    log('nothing of the other origin\'s requests reached the machine');

    // The live page from localhost still works without a token.
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`http://localhost:${ports.http}/`, { waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#connection[data-state="open"]');
    await page.click('#fault-feeder_empty');
    await until('the page\'s fault switch to reach the machine', async () =>
        (await control.request({ cmd: 'faults' })).faults.feeder_empty === true, 5000, 50);
    check(pageErrors.length === 0, 'errors in the live page: ' + pageErrors.join('; '));
    log('the live page from localhost drives the machine');
}

const overall = setTimeout(async () => {
    console.error(`FAIL: the whole test took longer than ${OVERALL_TIMEOUT_MS / 1000} s`);
    await Promise.race([cleanUp(), sleep(10000)]);
    process.exit(1);
}, OVERALL_TIMEOUT_MS);

let status = 0;
try {
    await run();
    console.log('1 passed, 0 failed');
} catch (e) {
    status = 1;
    console.error('FAIL: ' + (e instanceof CheckFailed ? e.message : e.stack || e));
    if (stderrText)
        console.error('program stderr:\n' + stderrText.trimEnd());
    console.log('0 passed, 1 failed');
} finally {
    await Promise.race([cleanUp(), sleep(15000)]);
    clearTimeout(overall);
}
process.exit(status);
