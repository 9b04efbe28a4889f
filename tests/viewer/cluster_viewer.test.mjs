// The viewer against three server instances behind haproxy on port 443 (scripts/cluster-test.sh runs it in a
// network namespace of its own): a join that reaches another instance than the agent's follows the redirect,
// and a session on another instance comes back after a drop and after a reload.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import path from 'node:path';
import {ROOT, PYTHON, cleanupAll, startBrowser, openViewer, signIn, join, waitFor, fakeAgent} from './harness.mjs';

after(cleanupAll);

const BLUE = [0x20, 0x40, 0xc0];
const near = (a, b, tolerance = 24) => a && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

const cluster = spawn(PYTHON, [path.join(ROOT, 'tests', 'server', 'cluster_harness.py')],
                      {stdio: ['pipe', 'pipe', 'inherit'], cwd: path.join(ROOT, 'tests', 'server')});
after(() => cluster.stdin.end());
const info = await new Promise((resolve, reject) => {
    let buffer = '';
    cluster.stdout.on('data', (c) => {
        buffer += c.toString();
        if (buffer.includes('\n')) resolve(JSON.parse(buffer.split('\n')[0]));
    });
    cluster.on('exit', (code) => reject(new Error(`the cluster ended (${code})`)));
});
process.env.TOVA_CERTS = path.dirname(info.ca);
const server = {token: info.token, port: info.port, url: 'https://localhost/'};
const browser = await startBrowser();

const picture = (page) => waitFor('the blue picture', () => page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
    .then((p) => near(p, BLUE)));

test('joins reach the instance that holds each computer; a drop and a reload come back there', async () => {
    const agents = [fakeAgent(server.port), fakeAgent(server.port), fakeAgent(server.port)];
    const codes = [];
    for (const a of agents) codes.push(await a.code());
    const {page, context, seen} = await openViewer(browser, server);
    await signIn(page, server.token);
    for (const [i, code] of codes.entries()) {
        if (i > 0) {
            await page.click('#end');
            await waitFor('the end', () => page.evaluate(() => window.tovaViewer.ended));
            await page.click('#new-session');
            await page.waitForSelector('#join-view:not([hidden])', {timeout: 10000});
        }
        await join(page, code);
        await picture(page);
    }
    const redirected = seen.sockets.filter((u) => u.includes('?instance='));
    assert.ok(redirected.length >= 1, `at least one join went to another instance: ${seen.sockets.join(' ')}`);
    // The last session: its rejoin goes straight to the instance that holds it.
    const owner = JSON.parse(await page.evaluate(() => sessionStorage.getItem('tova.viewer.rejoin'))).instance;
    assert.match(owner, /^i[123]$/);
    await context.setOffline(true);
    await page.evaluate(() => window.tovaViewer.dropConnection());
    await waitFor('the countdown', () => page.isVisible('#reconnecting'));
    await context.setOffline(false);
    await waitFor('back', () => page.isHidden('#reconnecting'), 10000);
    await picture(page);
    await page.reload();
    await waitFor('back after the reload', () => page.evaluate(() => !document.getElementById('end').disabled), 10000);
    await picture(page);
    assert.ok(seen.sockets.filter((u) => u.endsWith(`?instance=${owner}`)).length >= 2, seen.sockets.join(' '));
    assert.equal(agents[2].got(27).length, 0, 'the agent was never told the technician left');
    await page.close();
});
