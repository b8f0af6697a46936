// What the browser tests share: waiting, checking, the program and the browser
// started and ended, the run's report, and a host on the machine's TCP port.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const POLL = Buffer.from('\x0431\x05', 'latin1');
export const ACK = (c) => Buffer.from('\x06' + c, 'latin1');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = Date.now();
export const log = (text) => console.log(`[${((Date.now() - started) / 1000).toFixed(2)} s] ${text}`);

export class CheckFailed extends Error {}
export function check(condition, message) {
    if (!condition)
        throw new CheckFailed(message);
}

export async function until(what, predicate, timeoutMs, intervalMs = 25) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
        last = await predicate();
        if (last)
            return last;
        if (Date.now() > deadline)
            throw new CheckFailed(`timed out after ${timeoutMs} ms waiting for ${what}`);
        await sleep(intervalMs);
    }
}

// A host on the machine's TCP port: sends bytes and reads the replies as they come.
export class Host {
    constructor(port) {
        this.received = Buffer.alloc(0);
        this.socket = net.createConnection({ host: '127.0.0.1', port });
        this.socket.on('data', (data) => {
            this.received = Buffer.concat([this.received, data]);
        });
        this.socket.on('error', (e) => {
            this.error = e;
        });
        this.ready = new Promise((resolve, reject) => {
            this.socket.once('connect', resolve);
            this.socket.once('error', reject);
        });
    }

    // Sends, then takes `length` bytes of reply.
    async exchange(bytes, length, timeoutMs = 10000) {
        this.received = Buffer.alloc(0);
        this.socket.write(bytes);
        await until(`${length} reply bytes to ${JSON.stringify(bytes.toString('latin1'))}`,
                    () => this.received.length >= length || this.error, timeoutMs, 5);
        if (this.error)
            throw this.error;
        const reply = this.received.subarray(0, length);
        this.received = this.received.subarray(length);
        return reply;
    }

    close() {
        this.socket.destroy();
    }
}

// Ends the program as a service manager would (SIGTERM), killing it if it does not end in time.
export async function stopChild(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null)
        return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    if (await Promise.race([gone.then(() => true), sleep(5000).then(() => false)]) === false) {
        child.kill('SIGKILL');
        await Promise.race([gone, sleep(2000)]);
    }
}

// The program under test, started headless on its own data folder without the environment's
// tokens; its stderr is kept for the failure report.
export class Program {
    constructor(file) {
        this.file = file;
        this.dataDir = mkdtempSync(path.join(os.tmpdir(), 'vorlak-browser-'));
        this.stderr = '';
        this.child = null;
    }

    // Gives the ports the program names once it listens: http, control (with --control-port)
    // and host (null when it printed none).
    async start(args) {
        const environment = Object.assign({}, process.env, { QT_QPA_PLATFORM: 'offscreen' });
        delete environment.VORLAK_HTTP_TOKEN;
        delete environment.VORLAK_CONTROL_TOKEN;
        this.stderr += `--- ${this.file} started\n`;
        const from = this.stderr.length;
        const child = spawn(this.file, ['--headless', '--data-dir', this.dataDir, ...args],
                            { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
        this.child = child;
        child.stderr.setEncoding('utf8');
        child.stderr.on('data', (text) => {
            this.stderr += text;
        });
        let ended = null;
        child.once('exit', (code, signal) => {
            ended = { code, signal };
        });
        child.once('error', (e) => {
            this.stderr += `\n(could not start ${this.file}: ${e.message})\n`;
            ended = ended || { error: e.message };
        });
        const port = (pattern) => Number(pattern.exec(this.stderr.slice(from))?.[1]) || null;
        return until('the program to print its ports on stderr', () => {
            if (ended)
                throw new CheckFailed(`the program ended at start (${JSON.stringify(ended)})`);
            const ports = { http: port(/HTTP listening on \S+:(\d+)/),
                            control: port(/control port listening on 127\.0\.0\.1:(\d+)/),
                            host: port(/host port listening on 0\.0\.0\.0:(\d+)\n/) };
            return ports.http && (ports.control || !args.includes('--control-port')) ? ports : null;
        }, 30000, 20);
    }

    stop() {
        return stopChild(this.child);
    }
}

// Runs a browser test's `body(test)` against the program named on the command line and reports
// it as "1 passed, 0 failed" (exit 0) or "0 passed, 1 failed" (exit 1). `test` has the program,
// launch(extraArgs, options) for chromium (CHROMIUM, default /usr/bin/chromium) and
// atEnd(close) for what the body opens; all of it is ended whatever happens.
export async function browserTest(script, timeoutMs, body) {
    let puppeteer;
    try {
        puppeteer = (await import('puppeteer-core')).default;
    } catch (e) {
        console.error('FAIL: puppeteer-core is not installed in tests/browser/node_modules ' +
                      '(tools/install-deps.sh runs "npm ci" there): ' + e.message);
        process.exit(1);
    }
    const file = process.argv[2];
    const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
    for (const [missing, message] of [[!file || !existsSync(file), `usage: node ${script} PATH/TO/vorlak`],
                                      [!existsSync(chromium), `FAIL: no browser at ${chromium} (Debian's ` +
                                       'package chromium; tools/install-deps.sh installs it)']]) {
        if (missing) {
            console.error(message);
            process.exit(1);
        }
    }
    const program = new Program(file);
    const closers = [];
    let browser = null;
    const test = {
        program,
        atEnd: (close) => closers.push(close),
        // Root (CI) needs the sandbox off; the browser never leaves loopback.
        launch: async (extraArgs = [], options = {}) => {
            browser = await puppeteer.launch(Object.assign({
                executablePath: chromium, headless: true, timeout: 30000,
                args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
                       '--no-default-browser-check', '--disable-extensions', ...extraArgs],
            }, options));
            return browser;
        },
    };
    const cleanUp = async () => {
        for (const close of closers.reverse()) {
            try {
                close();
            } catch (e) {
                // already closed
            }
        }
        if (browser) {
            await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
            try {
                browser.process()?.kill('SIGKILL');
            } catch (e) {
                // already gone
            }
        }
        await program.stop();
        rmSync(program.dataDir, { recursive: true, force: true });
    };
    const fail = (message) => {
        console.error('FAIL: ' + message);
        if (program.stderr)
            console.error('program stderr:\n' + program.stderr.trimEnd());
    };
    const overall = setTimeout(async () => {
        fail(`the whole test took longer than ${timeoutMs / 1000} s`);
        await Promise.race([cleanUp(), sleep(10000)]);
        process.exit(1);
    }, timeoutMs);

    let status = 0;
    try {
        await body(test);
        log('all checks passed');
        console.log('1 passed, 0 failed');
    } catch (e) {
        status = 1;
        fail(e instanceof CheckFailed ? e.message : e.stack || e);
        console.log('0 passed, 1 failed');
    } finally {
        await Promise.race([cleanUp(), sleep(15000)]);
        clearTimeout(overall);
    }
    process.exit(status);
}
