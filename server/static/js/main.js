// The technician's viewer: sign-in, joining by support code, and the session view.
import {MessageType, FrameCodec} from './wire.js';
import {InputController, payloads} from './input.js';
import {Picture, canDecodeH264} from './picture.js';

const $ = (id) => document.getElementById(id);
const CLIPBOARD_LIMIT = 131072;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

const STATUS_WORDS = {
    capture_init: 'The screen capture could not start',
    encoder_init: 'The JPEG tile encoder could not start (chat, clipboard and H.264 still work)',
    input_init: 'Remote control is not available',
    monitor_switch: 'Could not switch to that display',
    indicator: 'The session notice could not be shown to the user',
    clipboard_write: 'Could not put the text on the remote clipboard',
    clipboard_read: 'Could not read the remote clipboard',
    rebuild: 'The screen capture stopped; trying again',
    capture_recovered: 'The screen capture is back',
    h264_init: 'H.264 is not available on the remote computer; JPEG tiles instead',
    primer: 'A full picture could not be sent',
    capture_gdi: 'Capturing the screen through GDI (desktop duplication is not available)',
    capture_duplication: 'Capturing the screen through desktop duplication again',
    secure_desktop: 'The remote screen is on a secure desktop (a UAC prompt, the lock screen or Ctrl+Alt+Del) '
        + 'or its session is away; the picture comes back when the user is back',
};

const state = {
    ws: null,
    signedIn: false,
    inSession: false,
    streaming: false,
    layout: null,
    h264: false,
    pingSent: 0,
    rtt: null,
    bytes: 0,
    baseline: Infinity, // smallest (arrival - stamp) seen: the link's delay when nothing waits
    baselineAt: 0,
    age: 0,
    csp: [],
};

function show(view) {
    for (const id of ['signin-view', 'join-view', 'session-view']) $(id).hidden = id !== view;
    const focus = {'signin-view': 'token', 'join-view': 'code', 'session-view': 'stream-toggle'}[view];
    $(focus)?.focus();
}

function formMessage(text) {
    for (const form of ['signin-form', 'join-form']) {
        let p = $(`${form}-message`);
        if (!p) {
            p = document.createElement('p');
            p.id = `${form}-message`;
            p.className = 'hint error-text';
            p.setAttribute('role', 'alert');
            $(form).append(p);
        }
        p.textContent = text;
    }
}

function notice(text, level = 'info') {
    const li = document.createElement('li');
    li.className = level;
    li.textContent = `${new Date().toLocaleTimeString()} ${text}`;
    $('notices').append(li);
    li.scrollIntoView({block: 'nearest'});
}

function setConnection(text) {
    $('connection').textContent = text;
}

// --- the socket ---

function connect() {
    return new Promise((resolve) => {
        if (state.ws && state.ws.readyState === WebSocket.OPEN) return resolve(state.ws);
        const ws = new WebSocket(`wss://${location.host}/api/v1/technician/ws`);
        ws.binaryType = 'arraybuffer';
        ws.addEventListener('open', () => {
            setConnection('Connected to the server');
            resolve(ws);
        });
        ws.addEventListener('message', (e) => onMessage(e.data));
        ws.addEventListener('close', () => {
            resolve(null);
            if (state.ws !== ws) return; // an earlier socket, already given up
            setConnection('Not connected');
            state.ws = null;
            state.signedIn = false;
            if (state.inSession) endSession('the connection to the server closed');
            if (!$('signin-view').hidden || !$('join-view').hidden) show('signin-view');
            resolve(null);
        });
        state.ws = ws;
    });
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
    if (typeof data === 'string') return onControl(JSON.parse(data));
    const bytes = new Uint8Array(data);
    state.bytes += bytes.length;
    const type = bytes[0];
    const payload = bytes.subarray(1);
    switch (type) {
    case MessageType.Frame: return onFrame(payload);
    case MessageType.Status: return onStatus(decoder.decode(payload));
    case MessageType.DisplayLayout: return onLayout(decoder.decode(payload));
    case MessageType.ClipboardText: return onClipboard(decoder.decode(payload));
    case MessageType.Chat: return chatLine('User', decoder.decode(payload));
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
        formMessage('');
        show('join-view');
        break;
    case 'refused':
        formMessage(m.text);
        if (state.inSession) notice(`Refused: ${m.text}`, 'error');
        if (m.reason === 'sign_in') {
            // The server closes after a refused sign-in; the next attempt opens a new socket.
            const old = state.ws;
            state.ws = null;
            state.signedIn = false;
            old?.close();
            show('signin-view');
        }
        break;
    case 'joined':
        startSession(m.computer || {});
        break;
    case 'ended':
        endSession(m.text);
        break;
    case 'healed':
        notice(`The connection is slower than the picture: ${m.dropped} frames were skipped; a full picture follows`,
               'warn');
        picture.lost();
        break;
    default:
        break;
    }
}

// --- session ---

const picture = new Picture($('canvas'), (name, detail) => {
    if (name === 'size') {
        $('placeholder').hidden = true;
    } else if (name === 'drawn') {
        // StartStream to the first picture on the screen, for the status line and the tests.
        if (!state.firstPictureAt && state.streamStartedAt && picture.width) {
            state.firstPictureAt = performance.now();
            window.tovaViewer.firstPictureMs = state.firstPictureAt - state.streamStartedAt;
        }
    } else if (name === 'error') {
        notice(detail.text, 'error');
    }
});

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

function startSession(computer) {
    state.inSession = true;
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
    setConnection(`In session with ${computer.hostname || 'the computer'}`);
    show('session-view');
    notice(`Connected to ${computer.hostname || 'the computer'}`);
    if (!state.h264) notice('This browser cannot decode H.264; the picture comes as JPEG tiles', 'warn');
}

function endSession(text) {
    input.releaseAll();
    state.inSession = false;
    state.streaming = false;
    updateStreamButton();
    picture.clear();
    notice(`Session ended: ${text}`, 'warn');
    setConnection(`Session ended: ${text}`);
    $('end').disabled = true;
    $('stream-toggle').disabled = true;
    window.tovaViewer.ended = text;
}

function settings() {
    return {quality: Number($('quality').value), monitorId: state.layout ? state.layout.active : 0,
            codec: Number($('codec').value), maxFps: Number($('fps').value)};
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
}

function onFrame(payload) {
    const h = picture.push(payload);
    // How far the picture lags: the stamps count on the agent's clock, so only their difference to the
    // arrival means something. The smallest difference of the last 30 s is the link's own delay.
    const now = performance.now();
    const offset = now - h.time;
    if (offset < state.baseline || now - state.baselineAt > 30000) {
        state.baseline = offset;
        state.baselineAt = now;
    }
    state.age = offset - state.baseline;
}

function onStatus(text) {
    let s;
    try {
        s = JSON.parse(text);
    } catch {
        return notice(`Status: ${text}`);
    }
    let words = STATUS_WORDS[s.code] || `Status ${s.code}`;
    if (s.code === 'rebuild' && s.recoverable === false) words = 'The screen capture failed for good; the session ends';
    if (s.code === 'h264_init') $('codec').value = String(FrameCodec.Jpeg);
    notice(s.message ? `${words}: ${s.message}` : words, s.recoverable === false ? 'error' : 'warn');
}

function onLayout(text) {
    try {
        state.layout = JSON.parse(text);
    } catch {
        return;
    }
    const select = $('display');
    select.replaceChildren();
    for (const m of state.layout.monitors || []) {
        const o = document.createElement('option');
        o.value = String(m.id);
        o.textContent = `${m.id + 1}: ${m.name} ${m.width}×${m.height}${m.primary ? ' (primary)' : ''}`;
        o.selected = m.id === state.layout.active;
        select.append(o);
    }
    $('next-display').disabled = (state.layout.monitors || []).length < 2;
}

function selectDisplay(id) {
    if (state.layout) state.layout.active = id;
    sendMessage(MessageType.SelectDisplay, encoder.encode(JSON.stringify({monitorId: id})));
    notice(`Showing display ${id + 1}`);
}

function nextDisplay() {
    const monitors = state.layout?.monitors || [];
    if (monitors.length < 2) return;
    const at = monitors.findIndex((m) => m.id === state.layout.active);
    const next = monitors[(at + 1) % monitors.length].id;
    $('display').value = String(next);
    selectDisplay(next);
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
        notice('Full screen: system keys go to the remote computer. Press and hold Esc to leave.');
    } catch {
        notice('Full screen. Press Esc to leave.');
    }
    $('keys').focus();
}

function chatLine(who, text) {
    const li = document.createElement('li');
    const b = document.createElement('span');
    b.className = 'who';
    b.textContent = `${who}:`;
    li.append(b, document.createTextNode(text));
    $('chat').append(li);
    li.scrollIntoView({block: 'nearest'});
}

function onClipboard(text) {
    $('clip-in').value = text;
    if (!text) return notice('The remote clipboard holds no text');
    notice(`Remote clipboard received (${encoder.encode(text).length} bytes)`);
    navigator.clipboard?.writeText(text).then(() => notice('Copied to this computer’s clipboard'), () => {});
}

function clipCount() {
    const n = encoder.encode($('clip-out').value).length;
    const over = n > CLIPBOARD_LIMIT;
    $('clip-count').textContent = over ? `${n} bytes: more than the limit of ${CLIPBOARD_LIMIT} bytes (128 KiB)`
                                       : `${n} of ${CLIPBOARD_LIMIT} bytes`;
    $('clip-count').classList.toggle('error-text', over);
    return n;
}

// --- wiring ---

function wire() {
    $('signin-form').addEventListener('submit', async (e) => {
        e.preventDefault();
        formMessage('');
        const ws = await connect();
        if (!ws) return formMessage('The server cannot be reached');
        sendJson({op: 'signIn', token: $('token').value});
        $('token').value = '';
    });
    $('join-form').addEventListener('submit', (e) => {
        e.preventDefault();
        formMessage('');
        sendJson({op: 'join', code: $('code').value.replace(/\D/g, ''), name: $('name').value.trim()});
    });
    $('stream-toggle').addEventListener('click', () => (state.streaming ? stopStream() : startStream()));
    $('codec').addEventListener('change', () => {
        if ($('codec').value === String(FrameCodec.H264) && !state.h264) {
            $('codec').value = String(FrameCodec.Jpeg);
            notice('This browser cannot decode H.264; the picture stays on JPEG tiles', 'warn');
            return;
        }
        if (state.streaming) startStream();
    });
    const onSettings = () => {
        $('quality-value').textContent = $('quality').value;
        if (state.streaming) {
            sendMessage(MessageType.StreamSettings, encoder.encode(JSON.stringify(
                {quality: Number($('quality').value), maxFps: Number($('fps').value)})));
        }
    };
    $('quality').addEventListener('change', onSettings);
    $('quality').addEventListener('input', () => ($('quality-value').textContent = $('quality').value));
    $('fps').addEventListener('change', onSettings);
    $('display').addEventListener('change', () => selectDisplay(Number($('display').value)));
    $('next-display').addEventListener('click', nextDisplay);
    $('zoom').addEventListener('click', () => {
        const one = picture.mode === 'fit';
        picture.setMode(one ? 'actual' : 'fit');
        $('zoom').setAttribute('aria-pressed', String(one));
        $('zoom').textContent = one ? 'Fit' : '1:1';
    });
    $('fullscreen').addEventListener('click', toggleFullscreen);
    $('end').addEventListener('click', () => {
        input.releaseAll();
        sendMessage(MessageType.EndSession);
    });
    $('chat-form').addEventListener('submit', (e) => {
        e.preventDefault();
        const text = $('chat-input').value;
        if (!text) return;
        if (sendMessage(MessageType.Chat, encoder.encode(text))) chatLine('You', text);
        $('chat-input').value = '';
    });
    $('clip-out').addEventListener('input', clipCount);
    $('clip-send').addEventListener('click', () => {
        const n = clipCount();
        const text = $('clip-out').value;
        if (n === 0) return notice('Nothing to send: the text is empty', 'warn');
        if (n > CLIPBOARD_LIMIT) {
            return notice(`Not sent: ${n} bytes is more than the clipboard limit of ${CLIPBOARD_LIMIT} bytes`, 'error');
        }
        sendMessage(MessageType.ClipboardSet, encoder.encode(text));
        notice(`Sent ${n} bytes to the remote clipboard`);
    });
    $('clip-get').addEventListener('click', () => sendMessage(MessageType.ClipboardGet));
    $('screen').addEventListener('click', () => $('keys').focus({preventScroll: true}));
    document.addEventListener('securitypolicyviolation', (e) => state.csp.push(e.violatedDirective));

    setInterval(() => {
        if (state.inSession && !state.pingSent) {
            state.pingSent = performance.now();
            sendMessage(MessageType.Ping);
        }
        $('rtt').textContent = state.rtt === null ? '–' : `${Math.round(state.rtt)} ms`;
        $('fps-now').textContent = String(picture.frames);
        $('bandwidth').textContent = `${(state.bytes * 8 / 1e6).toFixed(2)} Mbit/s`;
        const behind = state.age > 300;
        $('age').textContent = !state.streaming ? '–' : behind ? `${(state.age / 1000).toFixed(1)} s behind` : 'live';
        $('age').classList.toggle('behind', behind);
        window.tovaViewer.stats = {frames: picture.frames, bytes: state.bytes, age: state.age, rtt: state.rtt,
                                   skipped: picture.skipped};
        picture.frames = 0;
        state.bytes = 0;
        if (state.pingSent && performance.now() - state.pingSent > 10000) state.pingSent = 0;
    }, 1000);
}

// For the tests and for a technician's console: read-only views of the state.
window.tovaViewer = {
    csp: state.csp,
    picture,
    pixelAt(x, y) {
        // A remote pixel as the page's canvas shows it.
        const c = $('canvas');
        if (!picture.width) return null;
        const px = Math.floor((x + 0.5) * c.width / picture.width);
        const py = Math.floor((y + 0.5) * c.height / picture.height);
        return Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
    },
    get streaming() {
        return state.streaming;
    },
};

wire();
clipCount();
canDecodeH264().then((ok) => {
    state.h264 = ok;
    if (!ok) {
        $('codec').value = String(FrameCodec.Jpeg);
        $('codec').querySelector(`option[value="${FrameCodec.H264}"]`).disabled = true;
    }
});
show('signin-view');
