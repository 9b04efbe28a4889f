// Measurement, not a test: how old the picture on the technician's screen is under a load of full-screen
// tiles. A stand-in agent (fake_agent.py --load) sends 1920x1080 full-frame JPEG tiles at 60 frames a second
// for 60 s; each picture carries its number as a bar code of 12 black or white blocks along its top. At every
// presentation (requestAnimationFrame) the page reads the bar code back from the canvas; the picture's age is
// then the time of that presentation less the time the stand-in sent that picture, both on this host's clock.
// Prints the median and 95th percentile of each 10 s window and of the whole run, and the frame rate the
// viewer asked for. Run it as scripts/measure-picture-age.sh does.
import {execFileSync, spawn} from 'node:child_process';
import {existsSync, mkdirSync, readFileSync, readdirSync} from 'node:fs';
import path from 'node:path';
import {ROOT, PYTHON, cleanupAll, startServer, startBrowser, openViewer, signIn, join, waitFor, sleep}
    from './harness.mjs';

const SECONDS = Number(process.env.TOVA_AGE_SECONDS || 60);
const FPS = Number(process.env.TOVA_AGE_FPS || 60);
const FILES = 4096; // 12 bits of bar code: 68 s at 60 frames a second before a number comes again
const WIDTH = 1920;
const HEIGHT = 1080;
const BITS = 12;
const block = (k) => ({x: 40 + k * 140 + 60, y: 100}); // the centre of bit k's block, in remote pixels

function frames(dir) {
    const count = Math.min(FILES, SECONDS * FPS + FPS);
    if (existsSync(dir) && readdirSync(dir).filter((f) => f.endsWith('.jpg')).length >= count) return;
    mkdirSync(dir, {recursive: true});
    const boxes = [];
    for (let k = 0; k < BITS; k++) {
        for (const [colour, bit] of [['white', 1], ['black', 0]]) {
            boxes.push(`drawbox=x=${40 + k * 140}:y=40:w=120:h=120:color=${colour}:t=fill:` +
                       `enable='eq(mod(floor(n/${2 ** k}),2),${bit})'`);
        }
    }
    console.log(`making ${count} pictures in ${dir}`);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=${WIDTH}x${HEIGHT}:r=${FPS}`,
                            '-frames:v', String(count), '-vf', boxes.join(','), '-q:v', '5',
                            path.join(dir, 'f%05d.jpg')]);
}

const quantile = (xs, q) => {
    if (!xs.length) return NaN;
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

try {
    const dir = process.env.TOVA_AGE_FRAMES || path.join(ROOT, 'build', 'picture-age-frames');
    frames(dir);
    const server = await startServer();
    const sentLog = path.join(path.dirname(dir), 'picture-age-sent.txt');
    const agent = spawn(PYTHON, [path.join(ROOT, 'tests', 'viewer', 'fake_agent.py'), '--port', String(server.port),
                                 '--ca', path.join(process.env.TOVA_CERTS, 'ca.pem'), '--load', dir, '--fps',
                                 String(FPS), '--seconds', String(SECONDS), '--sent-log', sentLog, '--width',
                                 String(WIDTH), '--height', String(HEIGHT)], {stdio: ['ignore', 'pipe', 'inherit']});
    const lines = [];
    agent.stdout.on('data', (c) => lines.push(...c.toString().split('\n').filter(Boolean)));
    const code = await waitFor('the code', () => lines.find((l) => l.startsWith('code '))?.slice(5));
    const browser = await startBrowser();
    const {page} = await openViewer(browser, server, {width: 1600, height: 1000});
    await signIn(page, server.token);
    await join(page, code, 'Load');
    await page.selectOption('#fps', '60');
    if ((await page.textContent('#stream-toggle')).trim() === 'Start picture') await page.click('#stream-toggle');
    // Every presentation: which picture the canvas holds, on the host's clock.
    await page.evaluate(({bits, width, height, spots}) => {
        window.ageSamples = [];
        const canvas = document.getElementById('canvas');
        const ctx = canvas.getContext('2d', {willReadFrequently: true});
        const tick = () => {
            const t = performance.timeOrigin + performance.now();
            if (canvas.width > 1) {
                let n = 0;
                for (let k = 0; k < bits; k++) {
                    const x = Math.floor(spots[k].x * canvas.width / width);
                    const y = Math.floor(spots[k].y * canvas.height / height);
                    const p = ctx.getImageData(x, y, 1, 1).data;
                    if (p[0] + p[1] + p[2] > 384) n |= 1 << k;
                }
                window.ageSamples.push([t, n]);
            }
            requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    }, {bits: BITS, width: WIDTH, height: HEIGHT, spots: Array.from({length: BITS}, (_, k) => block(k))});
    const asked = [];
    const started = Date.now();
    while (!lines.some((l) => l.startsWith('load sent'))) {
        await sleep(1000);
        const fps = lines.filter((l) => l.startsWith('got 22 ')).at(-1)?.match(/"maxFps":(\d+)/)?.[1];
        asked.push(fps ?? String(FPS));
        if (Date.now() - started > (SECONDS + 30) * 1000) throw new Error('the stand-in never finished');
    }
    const samples = await page.evaluate(() => window.ageSamples);
    const sent = readFileSync(sentLog, 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number));
    // The picture shown is the latest one sent with that file index before the presentation.
    const byIndex = new Map();
    for (const [number, index, t] of sent) {
        if (!byIndex.has(index)) byIndex.set(index, []);
        byIndex.get(index).push([number, t]);
    }
    const start = sent[0][2];
    const windows = [];
    const seconds = [];
    let unreadable = 0;
    const shown = new Set();
    for (const [t, n] of samples) {
        const candidates = (byIndex.get(n) || []).filter(([, s]) => s <= t);
        if (!candidates.length) {
            unreadable++;
            continue;
        }
        const [number, sentAt] = candidates.at(-1);
        const w = Math.floor((t - start) / 10000);
        if (w < 0 || t > sent.at(-1)[2]) continue;
        shown.add(number);
        (windows[w] ||= []).push(t - sentAt);
        (seconds[Math.floor((t - start) / 1000)] ||= []).push(t - sentAt);
    }
    console.log(`${sent.length} pictures of ${WIDTH}x${HEIGHT} sent in ${SECONDS} s (${FPS}/s asked of the stand-in); ` +
                `${shown.size} of them reached the screen; ${samples.length} presentations, ${unreadable} unreadable`);
    console.log('window   presentations  median ms   p95 ms');
    const all = [];
    windows.forEach((ages, i) => {
        all.push(...ages);
        console.log(`${String(i * 10).padStart(3)}-${String(i * 10 + 10).padEnd(3)} s ${String(ages.length).padStart(9)} ` +
                    `${quantile(ages, 0.5).toFixed(0).padStart(11)} ${quantile(ages, 0.95).toFixed(0).padStart(8)}`);
    });
    console.log(`p95 second by second (ms): ${Array.from(seconds, (a) => (a ? quantile(a, 0.95).toFixed(0) : '-')).join(' ')}`);
    console.log(`heals the server asked for (it dropped pictures for a slow technician): ` +
                `${server.lines.filter((l) => l.includes('is behind')).length}`);
    console.log(`whole run: median ${quantile(all, 0.5).toFixed(0)} ms, p95 ${quantile(all, 0.95).toFixed(0)} ms`);
    const changes = asked.filter((v, i) => i === 0 || v !== asked[i - 1]);
    console.log(`frame rate asked of the agent, second by second (changes): ${changes.join(' -> ')}`);
    const status = await page.textContent('#age');
    console.log(`the viewer's "Picture" line at the end: ${status}`);
    agent.kill('SIGKILL');
} finally {
    await cleanupAll();
}
