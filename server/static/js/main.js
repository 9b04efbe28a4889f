// The technician's viewer: sign-in, joining by support code, and the session view.
import {CLIPBOARD_MAX_BYTES, DEFAULT_MAX_FPS, DEFAULT_QUALITY, FrameCodec, MessageType, StatusCode,
        TECHNICIAN_NAME_MAX_BYTES} from './wire.js';
import {InputController, payloads} from './input.js';
import {Picture, canDecodeH264} from './picture.js';
import {RemotePointer} from './pointer.js';
import {RateGovernor} from './pace.js';
import {FileTransfers} from './files.js';
import {describeStatus, displayName, endedText, reconnectingText} from './words.js';

const $ = (id) => document.getElementById(id);
const CLIPBOARD_ANSWER_MS = 15000; // how long a "Get remote clipboard" waits for its answer
const BEHIND_SHOWN_MS = 300; // a picture older than this is shown as behind
const SETTINGS_KEY = 'tova.viewer.settings';
// The session's name and rejoin secret, in this tab's session storage only, so that the viewer can come back to
// the session after a drop or a reload of the page. The sign-in token is never stored.
const REJOIN_KEY = 'tova.viewer.rejoin';
const RETRY_MS = 1000; // between two attempts to reach the server again
const SILENCE_MS = 15000; // nothing at all from the server for this long in a session: the connection is dead
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// Everything in the session view that acts on the session; off once it has ended.
const SESSION_CONTROLS = ['stream-toggle', 'codec', 'quality', 'fps', 'display', 'next-display', 'zoom', 'fullscreen',
                          'view-only', 'end', 'chat-input', 'chat-send', 'clip-out', 'clip-send', 'clip-get',
                          'fs-display', 'fs-end', 'file-choose'];

// The sign-in token lives in this page's memory only: it signs in the connections the page opens by itself
// (after a drop), so that "Connect to another computer" does not ask for it again.
let token = '';

const state = {
    ws: null,
    signedIn: false,
    inSession: false,
    rejoin: null, // {session, secret, seconds, hostname, droppedAt?} of the session in progress
    reconnect: null, // while the viewer reconnects: {deadline, tick, retry, redirects}
    leaving: false, // the technician chose End
    pendingJoin: null, // the join sent, until its answer: {code, name, redirects}
    lastReceived: 0,
    streaming: false,
    streamStartedAt: 0, // when the last StartStream went
    firstPictureAt: 0, // when its first picture reached the canvas; 0 until then
    viewOnly: false,
    layout: null,
    h264: false,
    pingSent: 0,
    rtt: null,
    bytes: 0,
    baseline: Infinity, // smallest (arrival - stamp) seen: the link's delay when nothing waits
    baselineAt: 0,
    presentedLag: 0, // the largest age of a picture when it reached the screen, since the last look
    lag: 0,
    clipboardAskedAt: 0,
    fatal: '',
    unread: 0,
    chatInView: true,
    csp: [],
};
const governor = new RateGovernor();
// What the page reports of itself for the tests and a technician's console (through window.tovaViewer, which
// only reads it): the time to the first picture, why the session ended, the last second's figures.
const observed = {firstPictureMs: 0, ended: '', stats: null};
const files = new FileTransfers({send: (type, payload) => sendMessage(type, payload), list: $('files'),
                                 notice: (text, level) => notice(text, level)});

function show(view) {
    for (const id of ['signin-view', 'join-view', 'session-view']) $(id).hidden = id !== view;
    const focus = {'signin-view': 'token', 'join-view': 'code', 'session-view': 'keys'}[view];
    $(focus)?.focus();
}

function formMessage(text) {
    for (const form of ['signin-form', 'join-form']) {
        let p = $(`${form}-message`);
        if (!p) {
            p = document.createElement('p');
            p.id = `${form}-message`;
            p.className = 'error-text';
            p.setAttribute('role', 'alert');
            $(form).append(p);
        }
        p.textContent = text;
    }
}

function timeElement(at = new Date()) {
    const t = document.createElement('time');
    t.dateTime = at.toISOString();
    t.textContent = at.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
    return t;
}

/** A line in the notices; `details` (the technical text) opens on demand. */
function notice(text, level = 'info', details = '') {
    const li = document.createElement('li');
    li.className = level;
    const words = document.createElement('span');
    words.className = 'words';
    words.textContent = text;
    li.append(timeElement(), words);
    if (details) {
        const d = document.createElement('details');
        const summary = document.createElement('summary');
        summary.textContent = 'Details';
        const code = document.createElement('code');
        code.textContent = details;
        d.append(summary, code);
        li.append(d);
    }
    $('notices').append(li);
    li.scrollIntoView({block: 'nearest'});
}

function setConnection(text) {
    $('connection').textContent = text;
}

// --- the socket ---

// The sockets still opening, with the promise of each and the instance it goes to.
const opening = new WeakMap();

/**
 * The socket to the server (or, among several instances behind one address, to the one named): the open one,
 * the one being opened to that instance, or a new one. Settles once: with the socket when it opens, or with
 * null when it closes first.
 */
function connect(instance = '') {
    const ws = state.ws;
    if (ws?.readyState === WebSocket.OPEN) return Promise.resolve(ws);
    if (ws?.readyState === WebSocket.CONNECTING && opening.get(ws)?.instance === instance) {
        return opening.get(ws).promise;
    }
    return openSocket(instance);
}

function openSocket(instance) {
    const query = instance ? `?instance=${encodeURIComponent(instance)}` : '';
    const ws = new WebSocket(`wss://${location.host}/api/v1/technician/ws${query}`);
    ws.binaryType = 'arraybuffer';
    ws.addEventListener('message', (e) => {
        if (state.ws === ws) onMessage(e.data);
    });
    ws.addEventListener('close', () => onSocketClosed(ws));
    const promise = new Promise((resolve) => {
        const settle = (value) => {
            opening.delete(ws);
            ws.removeEventListener('open', opened);
            ws.removeEventListener('close', closed);
            resolve(value);
        };
        const opened = () => {
            if (!state.reconnect) setConnection('Connected to the server, not signed in');
            settle(ws);
        };
        const closed = () => settle(null);
        ws.addEventListener('open', opened);
        ws.addEventListener('close', closed);
    });
    opening.set(ws, {instance, promise});
    state.ws = ws;
    return promise;
}

function onSocketClosed(ws) {
    if (state.ws !== ws) return undefined; // an earlier socket, already given up
    state.ws = null;
    state.signedIn = false;
    if (state.reconnect) return scheduleRejoin();
    if (state.inSession && !state.leaving) return startReconnect();
    setConnection('Not connected');
    // After End the session is over, whether or not the server's answer came before the close.
    if (state.inSession) endSession(state.leaving ? 'technician' : 'server_lost');
    if (!$('signin-view').hidden || !$('join-view').hidden) show('signin-view');
    return undefined;
}

// --- coming back to a session after a drop ---

function keepRejoin(rejoin) {
    state.rejoin = rejoin;
    try {
        if (rejoin) sessionStorage.setItem(REJOIN_KEY, JSON.stringify(rejoin));
        else sessionStorage.removeItem(REJOIN_KEY);
    } catch {
        // storage refused: a reload cannot come back, a drop still can
    }
}

/** The connection dropped in a session: the server holds the session for `seconds`; try to rejoin until then. */
function startReconnect(droppedAt = Date.now()) {
    if (!state.rejoin) return endSession('server_lost');
    if (!state.rejoin.droppedAt) keepRejoin({...state.rejoin, droppedAt});
    input.releaseAll();
    state.streaming = false;
    state.pingSent = 0;
    for (const id of SESSION_CONTROLS) $(id).disabled = true;
    // The transfers do not survive the drop: the agent's side ends them too (its own minute without news).
    files.end('the connection to the server dropped');
    state.reconnect = {deadline: state.rejoin.droppedAt + state.rejoin.seconds * 1000, retry: null, redirects: 0,
                       tick: setInterval(showReconnect, 250)};
    notice('The connection to the server dropped; reconnecting', 'warn');
    showReconnect();
    updateStreamButton();
    tryRejoin();
    return undefined;
}

function showReconnect() {
    const r = state.reconnect;
    if (!r) return;
    const left = r.deadline - Date.now();
    if (left <= 0) {
        giveUp('rejoin_timeout');
        return;
    }
    const text = reconnectingText(left);
    $('reconnecting-count').textContent = text;
    $('reconnecting').hidden = false;
    setConnection(text);
}

async function tryRejoin() {
    const r = state.reconnect;
    if (!r) return;
    r.retry = null;
    const ws = await connect(state.rejoin.instance);
    if (!ws || state.reconnect !== r) return; // a socket that closed brings the next attempt
    // The secret alone is enough for this one session; "Connect to another computer" signs the connection in
    // with the token afterwards, when this page still has it.
    sendJson({op: 'rejoin', session: state.rejoin.session, secret: state.rejoin.secret});
}

function scheduleRejoin() {
    const r = state.reconnect;
    if (r && !r.retry) r.retry = setTimeout(tryRejoin, RETRY_MS);
}

function stopReconnect() {
    const r = state.reconnect;
    if (!r) return;
    clearInterval(r.tick);
    clearTimeout(r.retry);
    state.reconnect = null;
    $('reconnecting').hidden = true;
}

function giveUp(reason, text) {
    stopReconnect();
    endSession(reason, text);
    const ws = state.ws;
    if (ws && !state.signedIn) {
        state.ws = null;
        ws.close();
    }
}

/** After a reload in a session: the session view, empty, while the viewer comes back to the session. */
function resumeAfterLoad() {
    let r = null;
    try {
        r = JSON.parse(sessionStorage.getItem(REJOIN_KEY) || 'null');
    } catch {
        r = null;
    }
    // Only a page that was left in a session comes back to it (a duplicated tab has the storage too, not the mark).
    const usable = r && typeof r.session === 'string' && typeof r.secret === 'string' && Number.isFinite(r.seconds) &&
        Number.isFinite(r.droppedAt) && Date.now() < r.droppedAt + r.seconds * 1000;
    if (!usable) {
        keepRejoin(null);
        return false;
    }
    state.rejoin = r;
    state.inSession = true;
    prepareView({hostname: r.hostname});
    show('session-view');
    startReconnect(r.droppedAt);
    return true;
}

function sendJson(obj) {
    state.ws?.readyState === WebSocket.OPEN && state.ws.send(JSON.stringify(obj));
}

function sendMessage(type, payload = new Uint8Array(0)) {
    if (!state.ws || state.ws.readyState !== WebSocket.OPEN || !state.inSession) return false;
    const m = new Uint8Array(1 + payload.length);
    m[0] = type;
    m.set(payload, 1);
    state.ws.send(m);
    return true;
}

function onMessage(data) {
    state.lastReceived = performance.now();
    if (typeof data === 'string') return onControl(JSON.parse(data));
    if (!state.inSession) return undefined;
    const bytes = new Uint8Array(data);
    state.bytes += bytes.length;
    const type = bytes[0];
    const payload = bytes.subarray(1);
    switch (type) {
    case MessageType.Frame: return onFrame(payload);
    case MessageType.PointerShape: return remotePointer.shape(payload);
    case MessageType.PointerPosition: return remotePointer.position(payload);
    case MessageType.Status: return onStatus(decoder.decode(payload));
    case MessageType.DisplayLayout: return onLayout(decoder.decode(payload));
    case MessageType.ClipboardText: return onClipboard(decoder.decode(payload));
    case MessageType.Chat: return chatLine('User', decoder.decode(payload));
    case MessageType.FileOffer:
    case MessageType.FileChunk:
    case MessageType.FileEnd:
    case MessageType.FileCancel:
    case MessageType.FileAck:
        return files.handle(type, payload);
    case MessageType.Pong:
        if (state.pingSent) state.rtt = performance.now() - state.pingSent;
        state.pingSent = 0;
        return undefined;
    default: return undefined;
    }
}

function onControl(m) {
    switch (m.op) {
    case 'signedIn':
        state.signedIn = true;
        if (state.inSession) break; // signed in again on a connection that came back to the session
        if (state.pendingJoin?.redirects) {
            // Signed in at the instance that holds the computer: the same join again.
            sendJson({op: 'join', code: state.pendingJoin.code, name: state.pendingJoin.name});
            break;
        }
        formMessage('');
        setConnection('Signed in');
        show('join-view');
        break;
    case 'refused':
        if (state.reconnect && ['rejoin', 'too_many_codes', 'bad_request'].includes(m.reason)) {
            giveUp('rejoin_failed');
            break;
        }
        state.pendingJoin = null;
        formMessage(m.text);
        if (state.inSession) notice(`Refused: ${m.text}`, 'error');
        if (m.reason === 'sign_in' && state.inSession) {
            // The token no longer signs in (the server has a new one); the session goes on without it.
            token = '';
            break;
        }
        if (m.reason === 'sign_in') {
            token = '';
            // The server closes after a refused sign-in; the next attempt opens a new socket.
            const old = state.ws;
            state.ws = null;
            state.signedIn = false;
            old?.close();
            setConnection('Not signed in: the sign-in was refused');
            show('signin-view');
        }
        break;
    case 'redirect':
        followRedirect(m.instance);
        break;
    case 'joined':
        state.pendingJoin = null;
        keepRejoin(m.rejoin ? {session: m.rejoin.session, secret: m.rejoin.secret, seconds: m.rejoin.seconds,
                               instance: String(m.rejoin.instance || ''),
                               hostname: String(m.computer?.hostname || '')} : null);
        startSession(m.computer || {}, !!m.resumed);
        break;
    case 'ended':
        stopReconnect();
        endSession(m.reason, m.text);
        break;
    case 'healed':
        notice(`The connection is slower than the picture: ${m.dropped} pictures were skipped; a full picture follows`,
               'warn');
        picture.lost();
        break;
    default:
        break;
    }
}

// --- several server instances behind one address ---

const MAX_REDIRECTS = 3;

/** Another instance holds the computer (or the session to rejoin): a new socket to that one, by name. */
function followRedirect(instance) {
    if (typeof instance !== 'string' || !instance) return;
    const old = state.ws;
    if (state.reconnect && state.rejoin) {
        state.reconnect.redirects += 1;
        if (state.reconnect.redirects > MAX_REDIRECTS) return giveUp('rejoin_failed');
        keepRejoin({...state.rejoin, instance});
        state.ws = null;
        old?.close();
        tryRejoin();
        return;
    }
    const join = state.pendingJoin;
    if (!join) return;
    join.redirects += 1;
    if (join.redirects > MAX_REDIRECTS) {
        state.pendingJoin = null;
        formMessage('The server that holds this computer cannot be reached through this address');
        return;
    }
    if (!token) {
        state.pendingJoin = null;
        show('signin-view');
        formMessage('Sign in again to reach the server that holds this computer');
        return;
    }
    state.ws = null;
    state.signedIn = false;
    old?.close();
    connect(instance).then((ws) => {
        if (ws) sendJson({op: 'signIn', token});
        else formMessage('The server that holds this computer cannot be reached');
    });
}

// --- session ---

const picture = new Picture($('canvas'), (name, detail) => {
    if (name === 'size') {
        $('placeholder').hidden = true;
        remotePointer.update();
    } else if (name === 'layout') {
        remotePointer.update();
    } else if (name === 'drawn') {
        // StartStream to the first picture on the canvas, for the status line and the tests.
        if (!state.firstPictureAt && state.streamStartedAt) {
            state.firstPictureAt = performance.now();
            observed.firstPictureMs = state.firstPictureAt - state.streamStartedAt;
        }
    } else if (name === 'presented') {
        // How old the picture is when it reaches the screen. The stamps count on the agent's clock, so only
        // their difference to our clock means something; the smallest difference lately is the link's delay.
        const age = detail.at - detail.stamp - state.baseline;
        if (Number.isFinite(age)) state.presentedLag = Math.max(state.presentedLag, age);
    } else if (name === 'error') {
        notice(detail.text, 'error');
    }
});

const remotePointer = new RemotePointer($('pointer'), $('canvas'), picture);

const input = new InputController({
    surface: $('canvas'),
    keys: $('keys'),
    picture: () => (state.streaming ? picture.size : null),
    send: (records) => {
        for (const p of payloads(records)) sendMessage(MessageType.InputEvents, p);
    },
    onShortcut: (code) => {
        if (code === 'KeyN') return nextDisplay(), true;
        if (code === 'KeyF') return toggleFullscreen(), true;
        return false;
    },
});

/** The session view for a computer, empty: its facts, no notices, chat or picture yet. */
function prepareView(computer) {
    state.layout = null;
    state.baseline = Infinity;
    const dl = $('computer');
    dl.replaceChildren();
    for (const [label, key] of [['Computer', 'hostname'], ['User', 'user'], ['System', 'os'],
                                ['Agent', 'toolVersion']]) {
        if (!computer[key]) continue;
        const dt = document.createElement('dt');
        dt.textContent = label;
        const dd = document.createElement('dd');
        dd.textContent = computer[key];
        dl.append(dt, dd);
    }
    $('notices').replaceChildren();
    $('chat').replaceChildren();
    $('display').replaceChildren();
    $('fs-display').replaceChildren();
    setUnread(0);
    $('ended-banner').hidden = true;
    $('placeholder').textContent = 'Waiting for the picture…';
    $('placeholder').hidden = false;
}

/** A join, or a rejoin (`resumed`): a rejoin in the same page keeps what the view shows and goes on. */
function startSession(computer, resumed = false) {
    const again = resumed && state.inSession;
    stopReconnect();
    state.inSession = true;
    state.leaving = false;
    state.fatal = '';
    state.lastReceived = performance.now();
    if (!again) prepareView(computer);
    for (const id of SESSION_CONTROLS) $(id).disabled = false;
    files.start();
    setConnection(`In session with ${computer.hostname || 'the computer'}`);
    show('session-view');
    notice(again ? 'Reconnected: the session goes on' : `Connected to ${computer.hostname || 'the computer'}`);
    if (!state.h264 && !again) notice('This browser cannot decode H.264; the picture comes as JPEG tiles', 'warn');
    // The picture starts at once, with the settings of the last session (after a rejoin: of this one); the
    // technician can stop it.
    startStream();
}

function endSession(reason, text) {
    stopReconnect();
    keepRejoin(null);
    if (!state.inSession) return;
    input.releaseAll();
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    state.inSession = false;
    state.streaming = false;
    state.clipboardAskedAt = 0;
    const why = state.fatal && reason === 'agent_closed' ? state.fatal : endedText(reason, text);
    picture.clear();
    remotePointer.clear();
    files.end();
    $('paused').hidden = true;
    $('placeholder').textContent = `No picture: the session has ended. ${why}.`;
    $('placeholder').hidden = false;
    updateStreamButton();
    notice(`Session ended: ${why}`, reason === 'technician' ? 'info' : 'warn');
    setConnection(`Session ended: ${why}`);
    for (const id of SESSION_CONTROLS) $(id).disabled = true;
    $('ended-text').textContent = `The session has ended: ${why}. Chat, clipboard and remote control are off; ` +
        'connect again with a new support code.';
    $('ended-banner').hidden = false;
    observed.ended = why;
}

function loadSettings() {
    try {
        const s = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}');
        if (s.codec && (s.codec !== FrameCodec.H264 || state.h264)) $('codec').value = String(s.codec);
        if (s.quality) $('quality').value = String(s.quality);
        if (s.maxFps && [...$('fps').options].some((o) => o.value === String(s.maxFps))) $('fps').value = String(s.maxFps);
        $('quality-value').textContent = $('quality').value;
    } catch {
        // no stored settings
    }
}

function saveSettings() {
    try {
        localStorage.setItem(SETTINGS_KEY, JSON.stringify({codec: Number($('codec').value),
            quality: Number($('quality').value), maxFps: Number($('fps').value)}));
    } catch {
        // storage refused: the settings last for this page only
    }
}

function wantedFps() {
    return Number($('fps').value);
}

function settings() {
    return {quality: Number($('quality').value), monitorId: state.layout ? state.layout.active : 0,
            codec: Number($('codec').value), maxFps: governor.rate(wantedFps())};
}

function startStream() {
    state.streamStartedAt = performance.now();
    state.firstPictureAt = 0;
    picture.lost();
    state.streaming = true;
    sendMessage(MessageType.StartStream, encoder.encode(JSON.stringify(settings())));
    updateStreamButton();
}

function stopStream() {
    input.releaseAll();
    state.streaming = false;
    sendMessage(MessageType.StopStream);
    updateStreamButton();
}

function updateStreamButton() {
    $('stream-toggle').textContent = state.streaming ? 'Stop picture' : 'Start picture';
    // A stopped picture stays on the canvas, marked as paused; input is off until it runs again.
    $('paused').hidden = !state.inSession || state.streaming || !picture.width || !!state.reconnect;
    updateInput();
    showAge();
}

function updateInput() {
    const on = state.inSession && state.streaming && !state.viewOnly;
    if (!on) input.releaseAll();
    input.enabled = on;
    $('view-only-mark').hidden = !state.inSession || !state.viewOnly;
}

function setViewOnly(on) {
    state.viewOnly = on;
    $('view-only').setAttribute('aria-pressed', String(on));
    updateInput();
    notice(on ? 'View only: your mouse and keys are not sent' : 'Remote control is on again');
}

function onFrame(payload) {
    const now = performance.now();
    const h = picture.push(payload);
    const offset = now - h.time;
    if (offset < state.baseline || now - state.baselineAt > 30000) {
        state.baseline = offset;
        state.baselineAt = now;
    }
}

function onStatus(text) {
    let s;
    try {
        s = JSON.parse(text);
    } catch {
        return notice('The remote computer sent a status that could not be read', 'warn', text);
    }
    const {text: words, level, details} = describeStatus(s);
    if (s.code === StatusCode.Rebuild && s.recoverable === false) state.fatal = words;
    if (s.code === StatusCode.H264Init) $('codec').value = String(FrameCodec.Jpeg);
    notice(words, level, details);
}

function onLayout(text) {
    try {
        state.layout = JSON.parse(text);
    } catch {
        return;
    }
    const monitors = state.layout.monitors || [];
    for (const select of [$('display'), $('fs-display')]) {
        select.replaceChildren();
        for (const m of monitors) {
            const o = document.createElement('option');
            o.value = String(m.id);
            o.textContent = displayName(m);
            o.title = m.name || '';
            o.selected = m.id === state.layout.active;
            select.append(o);
        }
    }
    $('next-display').disabled = !state.inSession || monitors.length < 2;
}

function selectDisplay(id) {
    if (state.layout) state.layout.active = id;
    $('display').value = String(id);
    $('fs-display').value = String(id);
    sendMessage(MessageType.SelectDisplay, encoder.encode(JSON.stringify({monitorId: id})));
    const m = (state.layout?.monitors || []).find((x) => x.id === id);
    notice(`Showing ${m ? displayName(m) : `display ${id + 1}`}`);
}

function nextDisplay() {
    const monitors = state.layout?.monitors || [];
    if (monitors.length < 2) return;
    const at = monitors.findIndex((m) => m.id === state.layout.active);
    selectDisplay(monitors[(at + 1) % monitors.length].id);
}

async function toggleFullscreen() {
    if (document.fullscreenElement) {
        navigator.keyboard?.unlock?.();
        await document.exitFullscreen();
        return;
    }
    await $('screen').requestFullscreen?.();
    // With the keyboard locked, the Windows key, Alt+Tab and Esc reach the remote desktop; holding Esc
    // leaves full screen.
    try {
        await navigator.keyboard?.lock?.();
        notice('Full screen: system keys go to the remote computer. Press and hold Esc to leave, or use the bar ' +
               'at the top edge.');
    } catch {
        notice('Full screen. Press Esc to leave, or use the bar at the top edge.');
    }
    $('keys').focus();
}

// --- chat ---

function setUnread(n) {
    state.unread = n;
    const text = n === 1 ? '1 new message' : `${n} new messages`;
    for (const id of ['chat-unread', 'fs-unread']) {
        $(id).textContent = text;
        $(id).hidden = n === 0;
    }
    $('fs-unread').hidden = n === 0 || !document.fullscreenElement;
    $('chat-mark').textContent = `Chat: ${text}`;
    $('chat-mark').hidden = n === 0;
    document.title = n ? `(${n}) TOVA Remote Support – Technician` : 'TOVA Remote Support – Technician';
}

function chatVisible() {
    return state.chatInView && document.visibilityState === 'visible' && !document.fullscreenElement;
}

function chatLine(who, text) {
    const li = document.createElement('li');
    const b = document.createElement('span');
    b.className = 'who';
    b.textContent = `${who}:`;
    const body = document.createElement('span');
    body.className = 'text';
    body.textContent = text;
    li.append(timeElement(), b, body);
    $('chat').append(li);
    li.scrollIntoView({block: 'nearest'});
    if (who !== 'You' && !chatVisible()) setUnread(state.unread + 1);
}

function seeChat() {
    $('chat').closest('section').scrollIntoView({block: 'nearest'});
    $('chat-input').focus();
}

// --- clipboard ---

function onClipboard(text) {
    $('clip-in').value = text;
    const asked = state.clipboardAskedAt && performance.now() - state.clipboardAskedAt < CLIPBOARD_ANSWER_MS;
    state.clipboardAskedAt = 0;
    if (!asked) {
        // Only the technician's own request may reach this computer's clipboard: text the remote side sends by
        // itself could be a command planted for the technician to paste.
        return notice('The remote computer sent clipboard text that you did not ask for. It is in the "Remote ' +
                      'clipboard" box and was not put on your clipboard; copy it from there by hand if you want it.',
                      'warn');
    }
    if (!text) return notice('The remote clipboard holds no text');
    notice(`Remote clipboard received (${encoder.encode(text).length} bytes)`);
    navigator.clipboard?.writeText(text).then(() => notice('Copied to this computer’s clipboard'),
                                              () => notice('Could not copy it to this computer’s clipboard; copy it ' +
                                                           'from the "Remote clipboard" box', 'warn'));
}

function clipCount() {
    const n = encoder.encode($('clip-out').value).length;
    const over = n > CLIPBOARD_MAX_BYTES;
    $('clip-count').textContent = over ? `${n} bytes: more than the limit of ${CLIPBOARD_MAX_BYTES} bytes (${CLIPBOARD_MAX_BYTES / 1024} KiB)`
                                       : `${n} of ${CLIPBOARD_MAX_BYTES} bytes`;
    $('clip-count').classList.toggle('error-text', over);
    return n;
}

// --- the picture's pace ---

function lookAtPicture() {
    const now = performance.now();
    const waiting = picture.oldestWaiting;
    const waitingLag = waiting === null ? 0 : now - waiting - state.baseline;
    state.lag = Math.max(state.presentedLag, Number.isFinite(waitingLag) ? waitingLag : 0);
    state.presentedLag = 0;
    const arrived = picture.frames;
    const drawn = picture.drawnFrames;
    if (state.streaming && !document.hidden) {
        const before = governor.rate(wantedFps());
        const rate = governor.update(now, {wanted: wantedFps(), arrived, drawn, lagMs: state.lag});
        if (rate !== null && rate !== before) {
            sendMessage(MessageType.StreamSettings, encoder.encode(JSON.stringify({maxFps: rate})));
            if (rate < before) {
                notice(`This browser cannot draw the picture as fast as it comes: asked the computer for ${rate} ` +
                       `frames a second (you chose ${wantedFps()})`, 'warn');
            } else {
                notice(`The picture keeps up again: asked for ${rate} frames a second`);
            }
        }
    }
    showAge();
    return {arrived, drawn};
}

// The "Picture" line: live, or how far behind, and whether fewer frames were asked for.
function showAge() {
    const behind = state.lag > BEHIND_SHOWN_MS;
    const rate = governor.rate(wantedFps());
    const fewer = rate < wantedFps() ? ` · ${rate} of ${wantedFps()} frames/s asked` : '';
    $('age').textContent = state.reconnect ? 'reconnecting' : !state.inSession || !state.streaming
        ? (state.inSession && picture.width ? 'paused' : '–')
        : `${behind ? `${(state.lag / 1000).toFixed(1)} s behind` : 'live'}${fewer}`;
    $('age').classList.toggle('behind', state.streaming && (behind || !!fewer));
}

// --- what the technician does ---

async function onSignIn(e) {
    e.preventDefault();
    formMessage('');
    const typed = $('token').value; // read now: a second submit while the socket opens finds the field emptied
    const ws = await connect();
    if (!ws) return formMessage('The server cannot be reached');
    token = typed;
    sendJson({op: 'signIn', token});
    $('token').value = '';
    return undefined;
}

function onJoin(e) {
    e.preventDefault();
    formMessage('');
    state.pendingJoin = {code: $('code').value.replace(/\D/g, ''), name: $('name').value.trim(), redirects: 0};
    sendJson({op: 'join', code: state.pendingJoin.code, name: state.pendingJoin.name});
}

async function onNewSession() {
    $('code').value = '';
    if (!state.signedIn && token) {
        // A connection that only came back to the last session: sign it in with the token this page has.
        const ws = await connect();
        if (ws) return sendJson({op: 'signIn', token});
    }
    show(state.signedIn ? 'join-view' : 'signin-view');
    return undefined;
}

function onCodecChange() {
    if ($('codec').value === String(FrameCodec.H264) && !state.h264) {
        $('codec').value = String(FrameCodec.Jpeg);
        notice('This browser cannot decode H.264; the picture stays on JPEG tiles', 'warn');
        return;
    }
    saveSettings();
    if (state.streaming) startStream();
}

function onSettingsChange() {
    $('quality-value').textContent = $('quality').value;
    saveSettings();
    governor.reset();
    if (state.streaming) {
        sendMessage(MessageType.StreamSettings, encoder.encode(JSON.stringify(
            {quality: Number($('quality').value), maxFps: wantedFps()})));
    }
}

function toggleZoom() {
    const one = picture.mode === 'fit';
    picture.setMode(one ? 'actual' : 'fit');
    $('zoom').setAttribute('aria-pressed', String(one));
    $('zoom').textContent = one ? 'Fit' : '1:1';
}

function endByTechnician() {
    input.releaseAll();
    state.leaving = true;
    sendMessage(MessageType.EndSession);
}

function onChatSubmit(e) {
    e.preventDefault();
    const text = $('chat-input').value;
    if (!text) return undefined;
    if (!sendMessage(MessageType.Chat, encoder.encode(text))) return notice('Not sent: the session has ended', 'warn');
    chatLine('You', text);
    $('chat-input').value = '';
    return undefined;
}

function onClipboardSend() {
    const n = clipCount();
    const text = $('clip-out').value;
    if (n === 0) return notice('Nothing to send: the text is empty', 'warn');
    if (n > CLIPBOARD_MAX_BYTES) {
        return notice(`Not sent: ${n} bytes is more than the clipboard limit of ${CLIPBOARD_MAX_BYTES} bytes`, 'error');
    }
    if (!sendMessage(MessageType.ClipboardSet, encoder.encode(text))) {
        return notice('Not sent: the session has ended', 'warn');
    }
    return notice(`Sent ${n} bytes to the remote clipboard`);
}

function onClipboardGet() {
    if (sendMessage(MessageType.ClipboardGet)) state.clipboardAskedAt = performance.now();
}

// Left in a session (a reload, a closed tab): the server holds the session; a reload of this tab comes back.
function onPageHide() {
    if (state.inSession && state.rejoin && !state.leaving && !state.rejoin.droppedAt) {
        keepRejoin({...state.rejoin, droppedAt: Date.now()});
    }
}

// --- the controls' first values, from the protocol ---

function setDefaults() {
    for (const option of $('codec').options) option.value = String(FrameCodec[option.dataset.codec]);
    $('quality').value = String(DEFAULT_QUALITY);
    $('quality-value').textContent = $('quality').value;
    $('fps').value = String(DEFAULT_MAX_FPS);
    // The agent keeps this many bytes of the name; a character takes at least one.
    $('name').maxLength = TECHNICIAN_NAME_MAX_BYTES;
}

// --- wiring ---

function wireSignIn() {
    $('signin-form').addEventListener('submit', onSignIn);
    $('join-form').addEventListener('submit', onJoin);
    $('new-session').addEventListener('click', onNewSession);
}

function wireFiles() {
    files.attachChooser($('file-choose'));
    files.attachDropZone($('screen'));
    files.attachDropZone($('files-section'));
}

function wireSessionControls() {
    $('stream-toggle').addEventListener('click', () => (state.streaming ? stopStream() : startStream()));
    $('codec').addEventListener('change', onCodecChange);
    $('quality').addEventListener('change', onSettingsChange);
    $('quality').addEventListener('input', () => ($('quality-value').textContent = $('quality').value));
    $('fps').addEventListener('change', onSettingsChange);
    $('display').addEventListener('change', () => selectDisplay(Number($('display').value)));
    $('fs-display').addEventListener('change', () => selectDisplay(Number($('fs-display').value)));
    $('next-display').addEventListener('click', nextDisplay);
    $('zoom').addEventListener('click', toggleZoom);
    $('fullscreen').addEventListener('click', toggleFullscreen);
    $('fs-exit').addEventListener('click', toggleFullscreen);
    $('view-only').addEventListener('click', () => setViewOnly(!state.viewOnly));
    $('end').addEventListener('click', endByTechnician);
    $('fs-end').addEventListener('click', endByTechnician);
    $('screen').addEventListener('click', (e) => {
        if (!e.target.closest('.fs-bar')) $('keys').focus({preventScroll: true});
    });
}

function wireChat() {
    $('chat-form').addEventListener('submit', onChatSubmit);
    $('chat-mark').addEventListener('click', seeChat);
    new IntersectionObserver((entries) => {
        state.chatInView = entries.at(-1).isIntersecting;
        if (chatVisible()) setUnread(0);
    }, {threshold: 0.3}).observe($('chat').closest('section'));
    document.addEventListener('visibilitychange', () => chatVisible() && setUnread(0));
    document.addEventListener('fullscreenchange', () => setUnread(chatVisible() ? 0 : state.unread));
}

function wireClipboard() {
    $('clip-out').addEventListener('input', clipCount);
    $('clip-send').addEventListener('click', onClipboardSend);
    $('clip-get').addEventListener('click', onClipboardGet);
}

function wirePage() {
    document.addEventListener('securitypolicyviolation', (e) => state.csp.push(e.violatedDirective));
    window.addEventListener('pagehide', onPageHide);
}

// --- once a second: the connection's health, the ping, the figures ---

const TICK_MS = 1000;
const PING_GIVEN_UP_MS = 10000; // a Ping unanswered this long is forgotten, so that the next one goes

function checkSilence() {
    if (!state.inSession || state.reconnect || !state.ws) return;
    if (performance.now() - state.lastReceived <= SILENCE_MS) return;
    // Nothing came for long, not even a Pong: the connection is dead without having said so.
    const ws = state.ws;
    state.ws = null;
    state.signedIn = false;
    ws.close();
    startReconnect();
}

function ping() {
    if (state.inSession && !state.pingSent) {
        state.pingSent = performance.now();
        sendMessage(MessageType.Ping);
    }
    if (state.pingSent && performance.now() - state.pingSent > PING_GIVEN_UP_MS) state.pingSent = 0;
}

function showFigures() {
    const {arrived, drawn} = lookAtPicture();
    $('rtt').textContent = state.rtt === null ? '–' : `${Math.round(state.rtt)} ms`;
    $('fps-now').textContent = String(drawn);
    $('bandwidth').textContent = `${(state.bytes * 8 / 1e6).toFixed(2)} Mbit/s`;
    observed.stats = Object.freeze({frames: arrived, drawn, bytes: state.bytes, age: state.lag, rtt: state.rtt,
                                    skipped: picture.skipped, maxFps: governor.rate(wantedFps())});
    picture.frames = 0;
    picture.drawnFrames = 0;
    state.bytes = 0;
}

function tick() {
    checkSilence();
    ping();
    showFigures();
}

// For the tests and for a technician's console: views of the page's state that cannot change it.
window.tovaViewer = Object.freeze({
    get csp() {
        return [...state.csp];
    },
    get picture() {
        return picture;
    },
    get firstPictureMs() {
        return observed.firstPictureMs;
    },
    get ended() {
        return observed.ended;
    },
    get stats() {
        return observed.stats;
    },
    get streaming() {
        return state.streaming;
    },
    get pointer() {
        const box = $('pointer').getBoundingClientRect();
        return {...remotePointer.state, rect: {x: box.x, y: box.y, width: box.width, height: box.height},
                cursor: $('canvas').style.cursor};
    },
    pixelAt(x, y) {
        // A remote pixel as the page's canvas shows it.
        const c = $('canvas');
        if (!picture.width) return null;
        const px = Math.floor((x + 0.5) * c.width / picture.width);
        const py = Math.floor((y + 0.5) * c.height / picture.height);
        return Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
    },
    /** Closes the connection to the server as a network failure would, without ending the session. */
    dropConnection() {
        state.ws?.close();
    },
});

setDefaults();
wireSignIn();
wireSessionControls();
wireFiles();
wireChat();
wireClipboard();
wirePage();
setInterval(tick, TICK_MS);
clipCount();
canDecodeH264().then((ok) => {
    state.h264 = ok;
    if (!ok) $('codec').querySelector(`option[value="${FrameCodec.H264}"]`).disabled = true;
    loadSettings();
    if (!ok) $('codec').value = String(FrameCodec.Jpeg);
});
if (!resumeAfterLoad()) show('signin-view');
