// The viewer in Chromium against the server and a stand-in agent (no Wine): H.264 from ffmpeg decoded to
// its known colours, the refusals, the content security policy and credentials kept out of URLs.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {mkdtempSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {ROOT, PYTHON, cleanupAll, startServer, startBrowser, openViewer, signIn, join, notices, waitFor, sleep}
    from './harness.mjs';

after(cleanupAll);

const RED = [0xc0, 0x20, 0x20];
const GREEN = [0x20, 0xc0, 0x40];
const near = (a, b, tolerance = 24) => a && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

function fakeAgent(port, extra = []) {
    const proc = spawn(PYTHON, [path.join(ROOT, 'tests', 'viewer', 'fake_agent.py'), '--port', String(port), '--ca',
                                path.join(process.env.TOVA_CERTS, 'ca.pem'), ...extra], {stdio: ['ignore', 'pipe', 'inherit']});
    const lines = [];
    proc.stdout.on('data', (c) => lines.push(...c.toString().split('\n').filter(Boolean)));
    after(() => proc.kill('SIGKILL'));
    return {proc, lines, code: () => waitFor('the fake agent\'s code', () => {
        const line = lines.find((l) => l.startsWith('code '));
        return line && line.slice(5);
    })};
}

function h264Stream() {
    // One second of red, then one of green; a key frame every 25 frames (at 0 and at 25), Baseline, BT.709
    // limited range as the agent encodes it.
    const out = path.join(mkdtempSync(path.join(tmpdir(), 'tova-h264-')), 'test.h264');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xC02020:s=640x360:r=25:d=1',
                            '-f', 'lavfi', '-i', 'color=c=0x20C040:s=640x360:r=25:d=1', '-filter_complex',
                            '[0][1]concat=n=2:v=1,format=yuv420p', '-c:v', 'libx264', '-profile:v', 'baseline',
                            '-x264-params', 'keyint=25:min-keyint=25:scenecut=0', '-colorspace', 'bt709',
                            '-color_primaries', 'bt709', '-color_trc', 'bt709', '-color_range', 'tv', '-f', 'h264',
                            out]);
    return out;
}

const server = await startServer({port: Number(process.env.TOVA_VIEWER_PORT || 443)});
const browser = await startBrowser();

async function watchColours(page, ms) {
    const seen = [];
    const end = Date.now() + ms;
    while (Date.now() < end) {
        const p = await page.evaluate(() => window.tovaViewer.pixelAt(320, 180));
        if (p && (seen.length === 0 || seen.at(-1).join() !== p.join())) seen.push(p);
        await sleep(30);
    }
    return seen;
}

test('H.264 made by ffmpeg decodes to its colours, and nothing is drawn before a key frame', async () => {
    const stream = h264Stream();
    for (const start of [0, 1]) {
        const agent = fakeAgent(server.port, ['--h264', stream, '--start', String(start)]);
        const {page} = await openViewer(browser, server);
        assert.equal(await page.evaluate(async () => {
            const r = await VideoDecoder.isConfigSupported({codec: 'avc1.42E01E'});
            return r.supported;
        }), true, 'this Chromium decodes H.264');
        await signIn(page, server.token);
        await join(page, await agent.code());
        // The picture starts by itself after the join (JPEG tiles); H.264 asks for it again.
        await page.selectOption('#codec', '3');
        const colours = await watchColours(page, 3500);
        await waitFor('all access units sent', () => agent.lines.some((l) => l.startsWith('sent ')));
        await sleep(300);
        const last = await page.evaluate(() => window.tovaViewer.pixelAt(320, 180));
        assert.ok(near(last, GREEN), `the stream ends green, shows ${last}`);
        if (start === 0) {
            assert.ok(colours.some((c) => near(c, RED)), `red first: ${JSON.stringify(colours)}`);
        } else {
            // Without its first key frame the red second cannot be decoded: the first picture is the
            // green key frame.
            assert.ok(!colours.some((c) => near(c, RED)), `no red without its key frame: ${JSON.stringify(colours)}`);
        }
        await page.click('#end');
        await page.close();
    }
});

test('the page runs under its content security policy without a violation', async () => {
    const {page, seen} = await openViewer(browser, server);
    const agent = fakeAgent(server.port);
    await signIn(page, server.token);
    await join(page, await agent.code());
    await waitFor('the blue primer', () => page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, [0x20, 0x40, 0xc0])));
    // The display list from the layout, and the next display.
    const options = await page.$$eval('#display option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(options, ['Display 1 (primary) — 640 × 360', 'Display 2 — 1280 × 720']);
    await page.click('#next-display');
    await waitFor('SelectDisplay at the agent', () => agent.lines.some((l) => l.startsWith('got 23 ') &&
                                                                          l.includes('"monitorId":1')));
    assert.equal(await page.inputValue('#display'), '1');
    // An inline script is refused by the policy: it would show up as a violation, which the page records.
    const blocked = await page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.inlineRan = true';
        document.body.append(s);
        await new Promise((r) => setTimeout(r, 100));
        return {ran: !!window.inlineRan, violations: [...window.tovaViewer.csp]};
    });
    assert.deepEqual(blocked, {ran: false, violations: ['script-src-elem']});
    const own = seen.console.filter((l) => /Content Security Policy/i.test(l));
    assert.equal(own.length, 1, own.join('\n'));
    assert.ok(!seen.console.some((l) => l.startsWith('pageerror')), seen.console.join('\n'));
    const fresh = await openViewer(browser, server);
    await signIn(fresh.page, server.token);
    assert.deepEqual(await fresh.page.evaluate(() => [...window.tovaViewer.csp]), []);
    assert.ok(!fresh.seen.console.some((l) => /Content Security Policy|pageerror/i.test(l)), fresh.seen.console.join('\n'));
    assert.ok(!fresh.seen.urls.some((u) => u.includes(server.token)));
    const statuses = await notices(page);
    assert.ok(statuses.some((t) => t.includes('Showing Display 2 — 1280 × 720')), statuses.join('\n'));
    await page.close();
    await fresh.page.close();
});

// Last: it uses up this address's wrong codes for a minute.
test('refusals: no sign-in, a wrong token, a wrong code, too many wrong codes, another origin', async () => {
    const {page, seen} = await openViewer(browser, server);
    // Before sign-in the page offers nothing else, and the server refuses a join sent without it.
    assert.equal(await page.isVisible('#join-view'), false);
    const early = await page.evaluate(async () => new Promise((resolve) => {
        const ws = new WebSocket(`wss://${location.host}/api/v1/technician/ws`);
        const got = [];
        ws.onopen = () => ws.send(JSON.stringify({op: 'join', code: '123456789', name: 'x'}));
        ws.onmessage = (e) => got.push(JSON.parse(e.data));
        ws.onclose = () => resolve(got);
    }));
    assert.deepEqual(early, [{op: 'refused', reason: 'sign_in', text: 'sign in first'}]);

    await page.fill('#token', 'not-the-token');
    await page.click('#signin-form button[type=submit]');
    await waitFor('the refusal', () => page.textContent('#signin-form-message').then((t) => t === 'wrong sign-in token'));
    assert.equal(await page.isVisible('#join-view'), false);

    await signIn(page, server.token);
    const agent = fakeAgent(server.port);
    const code = await agent.code();
    const wrong = code === '000000000' ? '000000001' : '000000000';
    for (let i = 0; i < 5; i++) {
        await page.fill('#code', wrong);
        await page.fill('#name', 'Sam');
        await page.click('#join-form button[type=submit]');
        await waitFor('wrong code', () => page.textContent('#join-form-message')
            .then((t) => t === 'no computer is waiting with that code'));
        await page.evaluate(() => (document.getElementById('join-form-message').textContent = ''));
    }
    await page.fill('#code', code);
    await page.click('#join-form button[type=submit]');
    await waitFor('too many', () => page.textContent('#join-form-message')
        .then((t) => /^too many wrong codes; try again in \d+ s$/.test(t)));
    assert.equal(await page.isVisible('#session-view'), false);

    // A page of another origin may not open the technicians' socket.
    const other = createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end('<!doctype html><title>other</title>');
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    after(() => other.close());
    const foreign = await page.context().newPage();
    await foreign.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await foreign.evaluate(async (port) => new Promise((resolve) => {
        const ws = new WebSocket(`wss://localhost${port === 443 ? '' : `:${port}`}/api/v1/technician/ws`);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
    }), server.port);
    assert.equal(outcome, 'refused');
    await waitFor('the refusal in the log', () => server.lines.some((l) =>
        l.includes(`refused: technician upgrade from origin 'http://127.0.0.1:${other.address().port}'`)));
    // Neither the token nor the code ever appears in a URL the page asked for.
    for (const url of [...seen.urls, ...seen.sockets]) {
        assert.ok(!url.includes(server.token) && !url.includes(code), url);
    }
    assert.ok(!seen.console.some((l) => /Content Security Policy/i.test(l)), seen.console.join('\n'));
    await page.close();
    await foreign.close();
});
