// Measurement, not a test: a technician on a throttled link (a TCP relay between Chromium and the server
// that passes RATE bytes a second towards the browser) watches a desktop on which a window keeps moving.
// Prints the server's memory each second, what the server dropped, the picture's age the viewer showed,
// and whether the picture healed once the motion stopped. Run it as scripts/measure-slow-link.sh does.
import net from 'node:net';
import {readFileSync} from 'node:fs';
import {cleanupAll, startServer, startAgent, startBrowser, openViewer, signIn, join, probeProcess, waitFor, sleep}
    from './harness.mjs';

const RATE = Number(process.env.TOVA_SLOW_RATE || 200_000);
const SECONDS = Number(process.env.TOVA_SLOW_SECONDS || 30);

function rssKiB(pid) {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return Number(line.split(/\s+/)[1]);
}

function throttledRelay(targetPort) {
    const server = net.createServer((client) => {
        const upstream = net.connect(targetPort, '127.0.0.1');
        client.pipe(upstream);
        // Towards the browser: at most RATE bytes a second, in 10 ms slices; the relay stops reading the
        // server while its own small buffer is full, so the server's socket fills up as on a slow link.
        const queue = [];
        let queued = 0;
        upstream.on('data', (chunk) => {
            queue.push(chunk);
            queued += chunk.length;
            if (queued > 64 * 1024) upstream.pause();
        });
        const timer = setInterval(() => {
            let budget = RATE / 100;
            while (budget > 0 && queue.length) {
                const c = queue[0];
                const n = Math.min(budget, c.length);
                client.write(c.subarray(0, n));
                if (n === c.length) queue.shift(); else queue[0] = c.subarray(n);
                queued -= n;
                budget -= n;
            }
            if (queued <= 64 * 1024) upstream.resume();
        }, 10);
        const end = () => {
            clearInterval(timer);
            client.destroy();
            upstream.destroy();
        };
        client.on('close', end);
        upstream.on('close', end);
        client.on('error', end);
        upstream.on('error', end);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

try {
    const server = await startServer();
    const agent = await startAgent();
    const browser = await startBrowser();
    const relay = await throttledRelay(443);
    const slow = {...server, url: `https://localhost:${relay.address().port}/`};
    const code = await agent.code();
    const {page} = await openViewer(browser, slow);
    await signIn(page, server.token);
    await join(page, code, 'Slow');
    const moving = await probeProcess(['colour-window', 100, 600, 600, 400, '0x3050E0', 600000, 16, 20], 'shown');
    const before = rssKiB(server.proc.pid);
    // The picture starts by itself at the join.
    const samples = [];
    let maxAge = 0;
    for (let s = 0; s < SECONDS; s++) {
        await sleep(1000);
        samples.push(rssKiB(server.proc.pid));
        const age = await page.evaluate(() => window.tovaViewer.stats?.age ?? 0);
        maxAge = Math.max(maxAge, age);
    }
    await moving.stop();
    const still = await probeProcess(['colour-window', 1200, 150, 300, 200, '0x20C040', 600000], 'shown');
    const stoppedAt = Date.now();
    const healed = await waitFor('the green window in the viewer', () => page.evaluate(() => {
        const p = window.tovaViewer.pixelAt(1350, 250);
        return p && Math.abs(p[0] - 0x20) < 30 && Math.abs(p[1] - 0xc0) < 30 && Math.abs(p[2] - 0x40) < 30;
    }), 120000, 200).then(() => Date.now() - stoppedAt, () => null);
    const shown = await page.$$eval('#notices li', (l) => l.map((x) => x.textContent));
    const behind = server.lines.filter((l) => l.includes('is behind'));
    console.log(`link ${RATE} B/s towards the browser, ${SECONDS} s of a 600x400 window moving 16 px every 20 ms`);
    console.log(`server RSS before ${before} KiB; during: min ${Math.min(...samples)} max ${Math.max(...samples)} KiB`);
    console.log(`server RSS each second (KiB): ${samples.join(' ')}`);
    console.log(`heals requested by the server: ${behind.length}; last: ${behind.at(-1) ?? '-'}`);
    console.log(`viewer notices about the slow link: ${shown.filter((t) => t.includes('slower')).length}`);
    console.log(`bytes received by the viewer in the last second: ${await page.evaluate(() => window.tovaViewer.stats?.bytes)}`);
    console.log(`largest picture age shown: ${Math.round(maxAge)} ms`);
    console.log(healed === null ? 'the picture did NOT heal within 120 s'
                                : `picture healed ${healed} ms after the motion stopped (the new window shows)`);
    await still.stop();
    relay.close();
} finally {
    await cleanupAll();
}
