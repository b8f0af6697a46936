// The live page in a real browser against the real program: Debian's chromium, driven by
// puppeteer-core, opens the page of a headless simulator that wants an HTTP token, enters the
// token in the page's form, checks the display against the window's glyphs and colours, clicks
// Clear, works a fault switch, then plays a host over the machine's TCP port (a format and a
// long emboss job) and checks that the card picture in the page changes while the job strikes
// and ends as the card the program holds; restarted with a control token, the page asks for it
// once and its buttons work. Takes a screenshot during the job.
//
//   node tests/browser/livepage.test.mjs build/app/vorlak
//
// Environment: LIVEPAGE_SCREENSHOT (where the screenshot goes, the narrow page's beside it with
// "-narrow" added; default ./livepage.png),
// CHROMIUM (the browser; default /usr/bin/chromium). Exits 0 when every check passed, 1
// otherwise; the program and the browser are ended whatever happens.

import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { ACK, Host, POLL, browserTest, check, log, sleep, until } from './rig.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceRoot = path.resolve(here, '..', '..');
const SPEED = 20;
const screenshotPath = path.resolve(process.env.LIVEPAGE_SCREENSHOT || 'livepage.png');

// --- the host's bytes ---------------------------------------------------------------------------

const FEEDER_EMPTY_REPLY = Buffer.from('\x063\x02E82        FEEDER EMPTY\x03', 'latin1');

// A format of an 85.6 x 54.0 mm card: one field record (" 0YYY XXX F  PP", 0.1 mm, font 0,
// pitch 14) per line.
function formatMessage(lines) {
    let body = '  0540  0856';
    for (let i = 0; i < lines; ++i) {
        const y = String(60 + i * 55).padStart(3, '0');
        body += ` 0${y} 030 0  14`;
    }
    return Buffer.from('\x0131\x02F]00 U0 ' + body + '\x03', 'latin1');
}

function embossMessage(lines, tag) {
    return Buffer.from('\x0131\x02T]00' + lines.map((l) => l + '\r\n').join('') + '@' + tag + '\x03', 'latin1');
}

// The window's glyphs of codes 32 to 126, read from the display's own source: seven rows of
// five dots per glyph, each row as a number (bit 4 the leftmost dot), two hex digits a row.
function windowFont() {
    const source = readFileSync(path.join(sourceRoot, 'widgets', 'lcdglyphs_5x7.cpp'), 'utf8');
    const from = source.indexOf('kAscii[]');
    const table = source.slice(from, source.indexOf('};', from));
    const glyphs = [];
    const pattern = /\{\s*(\d+),\s*"([.#|]+)"\}/g;
    let match;
    while ((match = pattern.exec(table)) !== null) {
        const rows = match[2].split('|').map((r) => parseInt(r.replace(/#/g, '1').replace(/\./g, '0'), 2));
        glyphs[Number(match[1]) - 32] = rows.map((v) => v.toString(16).padStart(2, '0')).join('');
    }
    return glyphs;
}

// What the window's display shows for a text, inside its frame: per pixel 'B' backlight,
// 'U' an unlit dot, 'L' a lit one. The frame's colours come from the desktop's palette and are
// not compared.
function expectedDisplay(text, font, size) {
    const rows = [];
    for (let y = 0; y < size.height; ++y)
        rows.push(new Array(size.width).fill('B'));
    for (let j = 0; j < 20; ++j) {
        const code = j < text.length ? text.charCodeAt(j) & 0xff : 32;
        const glyph = code >= 32 && code <= 126 ? font[code - 32] : null;
        const x0 = 4 + j * 15;
        for (let r = 0; r < 7; ++r) {
            const bits = glyph ? parseInt(glyph.substr(2 * r, 2), 16) : 0;
            for (let c = 0; c < 5; ++c) {
                const lit = (bits >> (4 - c)) & 1;
                for (let dy = 0; dy < 2; ++dy)
                    for (let dx = 0; dx < 2; ++dx)
                        rows[4 + r * 3 + dy][x0 + c * 3 + dx] = lit ? 'L' : 'U';
            }
        }
    }
    return rows;
}

const COLOURS = { B: [174, 240, 142], U: [226, 226, 226], L: [2, 2, 2] };

// Compares the page's display canvas with the window's rendering of `text`; returns a problem
// or null.
async function displayProblem(page, text, font) {
    const picture = await page.evaluate(() => {
        const canvas = document.getElementById('lcd');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        return { width: canvas.width, height: canvas.height, data: Array.from(data) };
    });
    if (picture.width !== 307 || picture.height !== 28)
        return `the display is ${picture.width} x ${picture.height} pixels, not 307 x 28 as the window's`;
    const expected = expectedDisplay(text, font, picture);
    for (let y = 1; y < picture.height - 1; ++y) {
        for (let x = 1; x < picture.width - 1; ++x) {
            const at = (y * picture.width + x) * 4;
            const want = COLOURS[expected[y][x]];
            const got = picture.data.slice(at, at + 3);
            if (got.some((v, i) => Math.abs(v - want[i]) > 1))
                return `display pixel (${x}, ${y}) of "${text}" is rgb(${got}), the window's is rgb(${want}) (${expected[y][x]})`;
        }
    }
    return null;
}

// A card picture's pixels' fingerprint, taken in the page: the one the page shows (null before
// the first), or with `token` the one the program holds now, fetched as the page fetches it.
function fingerprintInPage(page, token) {
    return page.evaluate(async (t) => {
        const shown = document.getElementById('card');
        let canvas = shown;
        if (t !== null) {
            const response = await fetch('/api/card.png', { headers: { Authorization: 'Bearer ' + t }, cache: 'no-store' });
            const picture = await createImageBitmap(await response.blob());
            canvas = document.createElement('canvas');
            canvas.width = picture.width;
            canvas.height = picture.height;
            canvas.getContext('2d').drawImage(picture, 0, 0);
        } else if (shown.hidden || !shown.width) {
            return null;
        }
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let hash = 2166136261;
        for (let i = 0; i < data.length; ++i)
            hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
        return { hash, width: canvas.width, height: canvas.height, fetches: Number(shown.dataset.fetches || 0),
                 strikes: Number(shown.dataset.strikes || 0) };
    }, token);
}

// The card picture as the page shows it, or null before the first.
function cardFingerprint(page) {
    return fingerprintInPage(page, null);
}

// The card picture the program holds now: its fingerprint's hash.
async function programCardFingerprint(page, token) {
    return (await fingerprintInPage(page, token)).hash;
}

// A second page, opened now in a window as narrow as a phone held upright: it shows at once the
// traffic so far and the last reply sent (no host polls meanwhile), the card as the program
// has it, and everything fits the width, the card and the display scaled down.
const NARROW = { width: 390, height: 844 };
async function narrowPageInMidSession(token) {
    const narrow = await browser.newPage();
    try {
        await narrow.setViewport(NARROW);
        await narrow.evaluateOnNewDocument((t) => sessionStorage.setItem('vorlak.httpToken', t), token);
        await narrow.goto(pageUrl(), { waitUntil: 'domcontentloaded' });
        await narrow.waitForSelector('#connection[data-state="open"]');
        const texts = () => narrow.evaluate(() => Object.fromEntries(
            ['rx-log', 'tx-log', 'status-hex', 'status-display', 'poll-hex'].map((id) => [id, document.getElementById(id).textContent])));
        await until('the traffic so far and the last reply on the new page', async () => {
            const t = await texts();
            return t['rx-log'].includes('#431#5') && t['tx-log'].includes('#61') &&
                   t['status-hex'] === '06 31' && t['status-display'] === 'READY' && t['poll-hex'] === '06 31';
        }, 5000);
        const program = await programCardFingerprint(narrow, token);
        await until('the program\'s card on the new page', async () => (await cardFingerprint(narrow))?.hash === program, 5000);

        const layout = await narrow.evaluate(() => {
            const outside = [];
            for (const e of document.querySelectorAll('#machine, #machine *, #side, #side section')) {
                const r = e.getBoundingClientRect();
                if (r.width > 0 && (r.left < 0 || r.right > window.innerWidth + 0.5))
                    outside.push(`${e.id || e.className || e.tagName} (${Math.round(r.left)} to ${Math.round(r.right)})`);
            }
            const card = document.getElementById('card');
            const lcd = document.getElementById('lcd');
            return { scrollWidth: document.documentElement.scrollWidth, outside,
                     card: [card.getBoundingClientRect().width, card.width],
                     lcd: [lcd.getBoundingClientRect().width, lcd.getBoundingClientRect().height] };
        });
        check(layout.scrollWidth <= NARROW.width, `the narrow page is ${layout.scrollWidth} px wide`);
        check(layout.outside.length === 0, `cut off in a ${NARROW.width} px window: ${layout.outside.join(', ')}`);
        check(layout.card[0] < layout.card[1], `the card shows ${layout.card[0]} px wide of its ${layout.card[1]}`);
        check(layout.lcd[0] > 0 && Math.abs(layout.lcd[0] / layout.lcd[1] - 307 / 28) < 0.1,
              `the display shows ${layout.lcd[0]} x ${layout.lcd[1]} px, not scaled as 307 x 28`);
        const shot = await narrow.screenshot({ fullPage: true, path: screenshotPath.replace(/(\.png)?$/, '-narrow.png') });
        check(shot.readUInt32BE(16) === NARROW.width, `the narrow page's screenshot is ${shot.readUInt32BE(16)} px wide`);
        log(`a page opened mid-session shows the history; it fits ${NARROW.width} px`);
    } finally {
        await narrow.close();
    }
}

// --- the run ------------------------------------------------------------------------------------

let browser = null;
let host = null;
let pageUrl = null;

await browserTest('livepage.test.mjs', 150000, async ({ program, atEnd, launch }) => {
    atEnd(() => host?.close());
    const token = randomBytes(12).toString('hex');
    const options = ['--http-token', token, '--speed', String(SPEED)];
    const ports = await program.start(['--port', '0', '--http-port', '0', ...options]);
    check(ports.host, 'the program did not open its machine port');
    const hostPort = ports.host;
    const httpPort = ports.http;
    pageUrl = () => `http://127.0.0.1:${httpPort}/`;
    log(`program up: HTTP ${httpPort}, host port ${hostPort}`);

    browser = await launch(['--window-size=1200,900'], { defaultViewport: { width: 1200, height: 820 } });
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.setDefaultTimeout(15000);

    await page.goto(pageUrl(), { waitUntil: 'domcontentloaded' });
    check(await page.title() === 'Corvane Embosser Simulator', `page title "${await page.title()}"`);

    // The program wants the token: the page asks for it and then connects.
    await page.waitForSelector('#token-form:not([hidden])', { visible: true });
    log('the page asks for the token');
    await page.type('#token-input', token);
    await page.click('#token-form button[type=submit]');
    await page.waitForSelector('#connection[data-state="open"]');
    check(await page.evaluate(() => sessionStorage.getItem('vorlak.httpToken')) === token,
          'the token is kept in the session storage');
    log('events connected');

    // The page's font is the window's.
    const font = windowFont();
    const pageFont = await page.evaluate(() => Array.from(window.vorlakPage.font));
    check(font.length === 95, `read ${font.length} glyphs from the window's table, not 95`);
    const differing = font.map((g, i) => (g === pageFont[i] ? null : String.fromCharCode(32 + i))).filter(Boolean);
    check(differing.length === 0, `the page draws these characters unlike the window: ${differing.join(' ')}`);

    // The page's reader of the event stream, however the bytes are cut into chunks.
    const streams = [
        // [name, chunks, expected events as "name=data"]
        ['one event', ['event: display\ndata: {"a":1}\n\n'], ['display={"a":1}']],
        ['CR LF split between chunks', ['event: strike\r', '\ndata: 1\r\n\r', '\n'], ['strike=1']],
        ['lone CR line ends', ['event: x\rdata: 2\r\r'], ['x=2']],
        ['CR at a chunk end, then an empty chunk', ['event: a\r', '', '\ndata: 1\r', '\r\n'], ['a=1']],
        ['keep-alive comments', [': keep-alive\n\n', 'event: y\n: inside\ndata: 3\n\n'], ['y=3']],
        ['several data lines', ['data: a\ndata:b\n\n'], ['message=a\nb']],
        ['no event without data', ['event: z\n\n', 'event: w\ndata: 4\n\n'], ['w=4']],
        ['cut in the middle of a field', ['ev', 'ent: tr', 'affic\nda', 'ta: {"t":"#431#5"}', '\n', '\n'],
         ['traffic={"t":"#431#5"}']],
        ['unfinished event waits', ['event: a\ndata: 5\n'], []],
        ['two events in one chunk', ['event: a\ndata: 1\n\nevent: b\ndata: 2\n\n'], ['a=1', 'b=2']],
    ];
    const parsed = await page.evaluate((cases) => cases.map(([, chunks]) => {
        const events = [];
        const parser = new window.vorlakPage.EventStreamParser((name, data) => events.push(name + '=' + data));
        chunks.forEach((c) => parser.push(c));
        return events;
    }), streams);
    streams.forEach(([name, , expected], i) => check(JSON.stringify(parsed[i]) === JSON.stringify(expected),
        `event stream "${name}": read ${JSON.stringify(parsed[i])}, not ${JSON.stringify(expected)}`));

    const displayText = () => page.$eval('#display-text', (e) => e.textContent);
    await until('"POWERED ON" on the page\'s display', async () => (await displayText()) === 'POWERED ON', 10000);
    let problem = await displayProblem(page, 'POWERED ON', font);
    check(!problem, problem);

    // Every text the page's display shows, in order.
    await page.evaluate(() => {
        const text = document.getElementById('display-text');
        window.shownTexts = [text.textContent];
        new MutationObserver(() => window.shownTexts.push(text.textContent))
            .observe(text, { childList: true, characterData: true, subtree: true });
    });
    const shownSince = async (from) => (await page.evaluate(() => window.shownTexts)).slice(from);
    const shownCount = async () => (await page.evaluate(() => window.shownTexts.length));

    // Clear: the sequence ends with READY.
    await page.click('#btn-clear');
    await until('"READY" after Clear', async () => (await displayText()) === 'READY', 15000);
    problem = await displayProblem(page, 'READY', font);
    check(!problem, problem);
    check(JSON.stringify(await shownSince(0)) === JSON.stringify(['POWERED ON', 'IN RESET', 'READY']),
          `the display showed ${JSON.stringify(await shownSince(0))} for Clear`);
    log('Clear pressed; the display shows READY');

    // A fault switch in the page reaches the machine, and the poll's reply reaches the page.
    host = new Host(hostPort);
    await host.ready;
    await page.click('#fault-feeder_empty');
    await until('the feeder-empty fault to reach the machine', async () => {
        const reply = await host.exchange(POLL, 2);
        if (reply.equals(ACK('3'))) {
            const rest = FEEDER_EMPTY_REPLY.length - 2;
            await until('the rest of the fault reply', () => host.received.length >= rest, 5000, 5);
            host.received = Buffer.alloc(0);
            return true;
        }
        return false;
    }, 5000, 50);
    await until('the status row to show the FEEDER EMPTY reply', async () => {
        const hex = await page.$eval('#status-hex', (e) => e.textContent);
        return hex.startsWith('06 33 02') && (await page.$eval('#status-display', (e) => e.textContent)) === 'FEEDER EMPTY';
    }, 5000);
    await page.click('#fault-feeder_empty');
    await until('READY once the fault is off', async () => (await host.exchange(POLL, 2)).equals(ACK('1')), 5000, 50);
    await until('the status row to show READY', async () =>
        (await page.$eval('#status-hex', (e) => e.textContent)) === '06 31', 5000);
    await until('the poll and its replies in the monitor', async () =>
        (await page.$eval('#rx-log', (e) => e.textContent)).includes('#431#5') &&
        (await page.$eval('#tx-log', (e) => e.textContent)).includes('#63#2E82        FEEDER EMPTY#3 #61 '), 5000);
    check(!(await page.$eval('#fault-feeder_empty', (e) => e.checked)), 'the check box is clear again');
    log('fault switch, status row and monitor follow the machine');

    // Pause holds the machine and a second Pause lets it go; Reset runs its sequence.
    await page.click('#btn-pause');
    await until('PAUSED in the reply after Pause', async () => (await host.exchange(POLL, 2)).equals(ACK('W')), 5000, 50);
    await until('"PAUSE" on the page', async () => (await displayText()) === 'PAUSE', 5000);
    await page.click('#btn-pause');
    await until('READY after the second Pause', async () => (await host.exchange(POLL, 2)).equals(ACK('1')), 5000, 50);
    const beforeReset = await shownCount();
    await page.click('#btn-reset');
    await until('"IN RESET", then "READY" after Reset', async () =>
        JSON.stringify((await shownSince(beforeReset)).slice(-2)) === '["IN RESET","READY"]', 10000);
    log('Pause and Reset pressed');

    // A format, then a long job: 8 lines of 30 characters, 240 strikes.
    const lines = [];
    for (let i = 0; i < 8; ++i)
        lines.push('ABCDEFGHIJKLMNOPQRSTUVWXYZ0123'.slice(i) + '0123456789'.slice(0, i));
    check((await host.exchange(formatMessage(lines.length), 2)).equals(ACK('2')), 'the format is acknowledged');
    await until('the machine to take the format', async () => (await host.exchange(POLL, 2)).equals(ACK('1')), 10000, 20);

    // The blank card before the job, as the program has it and the page shows it.
    const blank = await programCardFingerprint(page, token);
    const before = await until('the page to show the blank card', async () => {
        const shown = await cardFingerprint(page);
        return shown && shown.hash === blank ? shown : null;
    }, 10000);
    log(`card picture ${before.width} x ${before.height}`);

    const jobSent = Date.now();
    check((await host.exchange(embossMessage(lines, 'LIVE1'), 2)).equals(ACK('2')), 'the emboss data is acknowledged');

    // While the job strikes, the page's card picture changes.
    const during = await until('the card picture to change during the job', async () => {
        const now = await cardFingerprint(page);
        return now && now.hash !== before.hash ? now : null;
    }, 10000, 20);
    log(`card changed ${Date.now() - jobSent} ms after the job was sent`);
    // A few more strikes for the screenshot (the job takes some 2 s more).
    await sleep(400);
    const running = await page.evaluate(() => document.body.dataset.jobRunning);
    const shownDuring = await displayText();
    await page.screenshot({ path: screenshotPath, fullPage: true });
    check(shownDuring === 'BUSY', `the display shows "${shownDuring}" during the job, not BUSY`);
    check(running === 'true', 'the page knows a job runs');
    log(`screenshot during the job: ${screenshotPath}`);

    // The job ends; the page's picture ends as the program's card, glyphs and all.
    await until('the end of the job', async () =>
        (await page.evaluate(() => document.body.dataset.jobRunning)) === 'false', 60000, 50);
    const jobMs = Date.now() - jobSent;
    const final = await until('the page to show the finished card', async () => {
        const shown = await cardFingerprint(page);
        const program = await programCardFingerprint(page, token);
        return shown && shown.hash === program && shown.hash !== during.hash ? shown : null;
    }, 10000, 100);
    // The strikes came as parts of the card: the whole picture once, for the message's new card.
    const fetchedDuring = final.fetches - before.fetches;
    log(`job over after ${jobMs} ms; the page showed ${final.strikes - before.strikes} strikes and fetched the ` +
        `whole card ${fetchedDuring} times during it`);
    check(final.strikes - before.strikes === 240, `the page showed ${final.strikes - before.strikes} of 240 strikes`);
    check(fetchedDuring <= 2, `the page fetched the whole card ${fetchedDuring} times during the job`);

    // Under the card, what it says, one line per emboss data line.
    await until('the card text under the card', () => page.evaluate((expected) =>
        document.getElementById('card-text').textContent === expected, lines.join('\n')), 5000);

    // The status bar as the window's: the host, the job's tag.
    await until('the status bar to show the host and the job\'s tag', () => page.evaluate(() =>
        document.getElementById('panel-0').textContent === 'Host connected' &&
        document.getElementById('panel-3').textContent === 'LIVE1'), 5000);

    // The machine answers READY again, and the page shows it.
    await until('READY after the job', async () => (await host.exchange(POLL, 2)).equals(ACK('1')), 10000, 50);
    await until('READY on the page after the job', async () => (await displayText()) === 'READY', 5000);

    await narrowPageInMidSession(token);

    // A reload keeps the token for the session: no form this time.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#connection[data-state="open"]');
    check(await page.$eval('#token-form', (e) => e.hidden), 'no token form after a reload in the same session');
    await until('the display after the reload', async () => (await displayText()) === 'READY', 5000);

    // The program goes away and comes back on the same port, now with a control token: the page
    // says so, connects again and shows the new machine's state.
    host.close();
    host = null;
    await program.stop();
    await page.waitForSelector('#connection[data-state="closed"]');
    log('program ended; the page shows the lost connection');
    const controlToken = randomBytes(12).toString('hex');
    await program.start(['--port', '0', '--http-port', String(httpPort), ...options, '--control-token', controlToken]);
    await page.waitForSelector('#connection[data-state="open"]', { timeout: 20000 });
    await until('"POWERED ON" from the new program', async () => (await displayText()) === 'POWERED ON', 5000);
    log('program restarted; the page connected again');

    // A button wants the control token: the page asks for it once, then the press goes through
    // and so does the next one without asking.
    await page.click('#btn-clear');
    await page.waitForSelector('#control-token-form:not([hidden])', { visible: true });
    await page.type('#control-token-input', controlToken);
    await page.click('#control-token-form button[type=submit]');
    await until('"READY" after Clear with the control token', async () => (await displayText()) === 'READY', 15000);
    await page.click('#fault-feeder_empty');
    await until('the fault switch to reach the machine without asking again', () => page.evaluate(async (t) => {
        const response = await fetch('/api/state', { headers: { Authorization: 'Bearer ' + t }, cache: 'no-store' });
        return (await response.json()).faults.feeder_empty === true;
    }, token), 5000);
    check(await page.$eval('#control-token-form', (e) => e.hidden), 'the control token form shows again');
    log('the page asked once for the control token and sends it with every command');

    check(pageErrors.length === 0, 'errors in the page: ' + pageErrors.join('; '));
});
