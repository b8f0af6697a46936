// What the browser tests share: waiting, checking, free ports, ending the program, and a host
// on the machine's TCP port.

import net from 'node:net';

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

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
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
