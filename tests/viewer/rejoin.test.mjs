// The viewer comes back to its session by itself after its connection to the server dropped or the page was
// loaded again, in Chromium against the server and stand-in agents (no Wine). The network is cut with the
// browser's offline mode (which stops new connections) and the page's own connection closed.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {cleanupAll, startServer, startBrowser, openViewer, signIn, join, notices, waitFor, sleep, fakeAgent}
    from './harness.mjs';

after(cleanupAll);

const BLUE = [0x20, 0x40, 0xc0];
const near = (a, b, tolerance = 24) => a && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const T = {StartStream: 20, StopStream: 21, EndSession: 27, TechnicianJoined: 29};
const SHORT_HOLD = 3;

const server = await startServer({port: Number(process.env.TOVA_VIEWER_PORT || 443)});
// A server whose sessions wait only a few seconds for their technician.
const shortHold = await startServer({port: 8443, extra: ['--rejoin-seconds', String(SHORT_HOLD)]});
const browser = await startBrowser();

async function inSession(srv = server) {
    const agent = fakeAgent(srv.port);
    const viewer = await openViewer(browser, srv);
    await signIn(viewer.page, srv.token);
    await join(viewer.page, await agent.code());
    await waitFor('the blue primer', () => viewer.page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, BLUE)));
    return {agent, ...viewer};
}

const look = (page) => page.evaluate(() => ({
    overlay: document.getElementById('reconnecting').hidden ? null
        : document.getElementById('reconnecting-count').textContent,
    header: document.getElementById('connection').textContent,
    live: ['end', 'chat-input', 'stream-toggle'].filter((id) => !document.getElementById(id).disabled),
    ended: window.tovaViewer.ended ?? null,
}));

/** The viewer's connection drops and the network stays away: the countdown runs. */
async function dropAndStayAway(s) {
    await s.context.setOffline(true);
    await s.page.evaluate(() => window.tovaViewer.dropConnection());
    await waitFor('the countdown', () => look(s.page).then((l) => l.overlay));
}

const lastNotice = (page) => page.$$eval('#notices li .words', (l) => l.at(-1)?.textContent);

test('a dropped connection comes back by itself with a countdown; the picture and the chat go on', async () => {
    const s = await inSession();
    await s.agent.tell('chat before the drop');
    await waitFor('the chat line', () => s.page.$$eval('#chat li', (l) => l.length === 1));
    await dropAndStayAway(s);
    await waitFor('StopStream at the agent', () => s.agent.got(T.StopStream).length === 1);
    const away = await look(s.page);
    assert.match(away.overlay, /^Reconnecting… (5\d|60) s$/);
    assert.equal(away.header, away.overlay);
    assert.deepEqual(away.live, [], 'no controls while away');
    await sleep(1200);
    const later = Number((await look(s.page)).overlay.match(/(\d+) s$/)[1]);
    assert.ok(later < Number(away.overlay.match(/(\d+) s$/)[1]), 'the countdown counts down');
    await s.agent.tell('chat while you were away');

    await s.context.setOffline(false);
    await waitFor('back in the session', () => look(s.page).then((l) => l.overlay === null && l.live.length === 3),
                  10000);
    assert.equal(await lastNotice(s.page), 'Reconnected: the session goes on');
    assert.match((await look(s.page)).header, /^In session with fake-agent$/);
    // The picture starts again by itself, with the same settings, and the stand-in's primer arrives.
    await waitFor('a second StartStream', () => s.agent.got(T.StartStream).length === 2);
    assert.equal(s.agent.got(T.StartStream)[1].split(' ').slice(3).join(' '),
                 s.agent.got(T.StartStream)[0].split(' ').slice(3).join(' '));
    await waitFor('the picture', () => s.page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, BLUE)));
    const chat = await s.page.$$eval('#chat li .text', (l) => l.map((x) => x.textContent));
    assert.deepEqual(chat, ['before the drop', 'while you were away'], 'the chat kept, and what came meanwhile');
    assert.equal(s.agent.got(T.EndSession).length, 0, 'the agent was never told the technician left');
    assert.equal(s.agent.got(T.TechnicianJoined).length, 1);

    // End, then another computer: the token is not asked again (this page keeps it in memory, never in storage).
    await s.page.click('#end');
    await waitFor('the end', () => s.page.evaluate(() => window.tovaViewer.ended));
    assert.equal(await s.page.evaluate(() => sessionStorage.getItem('tova.viewer.rejoin')), null);
    await s.page.click('#new-session');
    await s.page.waitForSelector('#join-view:not([hidden])', {timeout: 10000});
    const other = fakeAgent(server.port);
    await join(s.page, await other.code());
    await waitFor('the other computer\'s picture', () => other.got(T.StartStream).length === 1);
    await s.page.click('#end');
    await s.page.close();
});

test('a reload in the same tab comes back to the session; only the rejoin secret is kept in the tab', async () => {
    const s = await inSession();
    const stored = await s.page.evaluate(() => ({...sessionStorage, ...localStorage}));
    assert.ok(!JSON.stringify(stored).includes(server.token), 'the token is in no storage');
    const before = JSON.parse(stored['tova.viewer.rejoin']);
    assert.deepEqual(Object.keys(before).sort(), ['hostname', 'instance', 'seconds', 'secret', 'session']);
    await s.page.reload();
    await waitFor('back in the session', () => look(s.page).then((l) => l.overlay === null && l.live.length === 3),
                  10000);
    await waitFor('the picture', () => s.page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, BLUE)));
    assert.equal(await s.page.isVisible('#session-view'), true);
    assert.equal(s.agent.got(T.StartStream).length, 2);
    assert.equal(s.agent.got(T.EndSession).length, 0);
    const after = JSON.parse(await s.page.evaluate(() => sessionStorage.getItem('tova.viewer.rejoin')));
    assert.equal(after.session, before.session);
    assert.notEqual(after.secret, before.secret, 'a new secret after each rejoin');
    // The reloaded page has no token: after the end, the next computer needs a sign-in.
    await s.page.click('#end');
    await waitFor('the end', () => s.page.evaluate(() => window.tovaViewer.ended));
    await s.page.click('#new-session');
    await s.page.waitForSelector('#signin-view:not([hidden])', {timeout: 10000});
    await s.page.close();
});

test('a tab opened later with the same storage does not take the session over', async () => {
    const s = await inSession();
    const copy = await s.context.newPage();
    await copy.addInitScript((record) => sessionStorage.setItem('tova.viewer.rejoin', record),
                             await s.page.evaluate(() => sessionStorage.getItem('tova.viewer.rejoin')));
    await copy.goto(server.url);
    await copy.waitForSelector('#signin-view:not([hidden])');
    await sleep(500);
    assert.equal((await look(s.page)).overlay, null);
    assert.equal(s.agent.got(T.StopStream).length, 0, 'the session was not touched');
    await copy.close();
    await s.page.click('#end');
    await s.page.close();
});

test('the outcome in words: the user left meanwhile, or the server gave up waiting', async () => {
    // End, and the connection closes before the server's answer: ended, not reconnecting.
    const e = await inSession();
    await e.page.evaluate(() => {
        document.getElementById('end').click();
        window.tovaViewer.dropConnection();
    });
    await waitFor('the end', () => look(e.page).then((l) => l.ended));
    assert.equal((await look(e.page)).ended, 'You ended the session');
    await waitFor('EndSession at the agent', () => e.agent.got(T.EndSession).length === 1);
    assert.equal(e.agent.got(T.StopStream).length, 0, 'no hold');
    await e.page.close();

    // The user closed the support window while the technician was away.
    const s = await inSession();
    await dropAndStayAway(s);
    await s.agent.tell('close');
    await sleep(300);
    await s.context.setOffline(false);
    await waitFor('the end', () => look(s.page).then((l) => l.ended), 10000);
    assert.deepEqual(await look(s.page), {overlay: null, header: 'Session ended: The user closed the support window',
                                          live: [], ended: 'The user closed the support window'});
    await s.page.close();

    // Away for longer than the server waits: the viewer's countdown runs out and says so; the agent was told.
    const t = await inSession(shortHold);
    await dropAndStayAway(t);
    await waitFor('the agent told', () => t.agent.got(T.EndSession).length === 1, (SHORT_HOLD + 5) * 1000);
    await waitFor('the end', () => look(t.page).then((l) => l.ended), (SHORT_HOLD + 5) * 1000);
    assert.equal((await look(t.page)).ended, 'The connection to the server could not be restored in time');
    assert.match(await t.page.textContent('#ended-text'), /^The session has ended: The connection to the server could not/);
    await t.context.setOffline(false);
    await t.page.close();

    // The server restarted while the technician was away: it knows no such session, and says so.
    const restarting = await startServer({port: 8444});
    const u = await inSession(restarting);
    await new Promise((resolve) => {
        restarting.proc.once('exit', resolve);
        restarting.proc.kill('SIGTERM');
    });
    await waitFor('the countdown', () => look(u.page).then((l) => l.overlay));
    await startServer({port: 8444});
    await waitFor('the end', () => look(u.page).then((l) => l.ended), 15000);
    assert.equal((await look(u.page)).ended, 'The connection to the server was lost and the session could not be resumed');
    const said = await notices(u.page);
    assert.ok(said.some((n) => n.includes('The connection to the server dropped; reconnecting')), said.join('\n'));
    await u.page.close();
});
