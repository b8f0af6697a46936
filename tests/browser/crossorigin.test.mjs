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

import http from 'node:http';

import { ACK, Host, POLL, browserTest, check, log, sleep, until } from './rig.mjs';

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

await browserTest('crossorigin.test.mjs', 120000, async ({ program, atEnd, launch }) => {
    const ports = await program.start(['--port', '0', '--http-port', '0', '--control-port', '0', '--speed', '20']);
    check(ports.host, 'the program did not open its machine port');
    log(`program up: HTTP ${ports.http}, control ${ports.control}, host port ${ports.host}`);
    // The machine's state and records, as a script asks the HTTP front for them.
    const ask = async (cmd) => (await fetch(`http://127.0.0.1:${ports.http}/api/command`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ cmd }) })).json();
    // The honest host connects first: a reply meant for anyone else would reach it.
    const host = new Host(ports.host);
    atEnd(() => host.close());
    await host.ready;
    check((await host.exchange(POLL, 2)).equals(ACK('P')), 'the honest host is answered before');

    const targets = [`http://127.0.0.1:${ports.http}/api/command`, `http://127.0.0.1:${ports.control}/`,
                     `http://127.0.0.1:${ports.host}/`];
    const pageServer = http.createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(attackerPage(targets));
    });
    atEnd(() => pageServer.close());
    await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));

    const browser = await launch();
    const attacker = await browser.newPage();
    attacker.setDefaultTimeout(20000);
    await attacker.goto(`http://127.0.0.1:${pageServer.address().port}/`, { waitUntil: 'domcontentloaded' });
    await attacker.waitForFunction(() => window.done === true);
    log('the other origin\'s page made its requests: ' + (await attacker.evaluate(() => window.outcomes.join('; '))));
    // The browser's requests did reach the control port and the host port: each has put them on
    // record (what it records is the gate's own test's business).
    await until('the control port\'s and the host port\'s refusals on record', async () =>
        (await ask('errors')).errors.some((e) => e.text.includes('sent an HTTP request')) &&
        (await ask('diagnostics')).diagnostics.filter((d) =>
            d.code === 'http_request_on_host_port').length >= 2, 10000, 50);

    const faults = (await ask('faults')).faults;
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
        (await ask('faults')).faults.feeder_empty === true, 5000, 50);
    check(pageErrors.length === 0, 'errors in the live page: ' + pageErrors.join('; '));
    log('the live page from localhost drives the machine');
});
