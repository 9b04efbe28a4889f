// Files both ways: the technician's files go to the user's Downloads folder, and the files the user chooses come
// here to be downloaded (a Blob URL behind a link; never opened by itself). Messages and limits from wire.js.
import {MessageType, FileCancelReason, FILE_OFFER_HEADER_SIZE, FILE_CHUNK_HEADER_SIZE, FILE_CANCEL_HEADER_SIZE,
        FILE_ACK_SIZE, FILE_ACK_DONE, FILE_CHUNK_MAX, FILE_WINDOW, FILE_SIZE_MAX, FILE_NAME_MAX_BYTES,
        FILE_AGENT_ID_BIT} from './wire.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', {fatal: true});
const RATE_SPAN_MS = 2000;

// What each reason reads as, after "Stopped: ".
const REASON_WORDS = {
    [FileCancelReason.Cancelled]: 'cancelled',
    [FileCancelReason.BadName]: 'the name is not allowed on the user\'s computer',
    [FileCancelReason.BadSize]: 'the size is not allowed',
    [FileCancelReason.BadChunk]: 'a piece of the file came out of order',
    [FileCancelReason.UnknownId]: 'the other side knows no such transfer',
    [FileCancelReason.DuplicateId]: 'the transfer\'s number was used twice',
    [FileCancelReason.DiskFull]: 'the user\'s disk is full',
    [FileCancelReason.CannotWrite]: 'the file cannot be written on the user\'s computer',
    [FileCancelReason.HashMismatch]: 'the file arrived damaged',
    [FileCancelReason.SizeMismatch]: 'the file arrived incomplete',
    [FileCancelReason.Window]: 'too much was sent at once',
    [FileCancelReason.Busy]: 'too many files at once',
    [FileCancelReason.BadMessage]: 'a message of the transfer was malformed',
    [FileCancelReason.SessionEnded]: 'the session ended',
    [FileCancelReason.Stalled]: 'nothing moved for a minute',
    [FileCancelReason.CannotRead]: 'the file cannot be read',
};

export function sizeText(bytes) {
    if (bytes < 1024) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
    const units = ['KB', 'MB', 'GB'];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
    return value < 10 ? `${Math.floor(value * 10) / 10} ${units[unit]}` : `${Math.floor(value)} ${units[unit]}`;
}

function durationText(seconds) {
    if (seconds < 60) return `${seconds} s`;
    if (seconds < 3600) return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
    return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`;
}

async function sha256(blob) {
    return new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
}

function sameBytes(a, b) {
    return a.length === b.length && a.every((v, i) => v === b[i]);
}

function u64(view, at) {
    return Number(view.getBigUint64(at));
}

export class FileTransfers {
    // send(type, payload) -> bool; list: the <ol> of rows; notice(text, level).
    constructor({send, list, notice}) {
        this.send = send;
        this.list = list;
        this.notice = notice;
        this.transfers = new Map();
        this.queue = []; // files chosen, sent one after another
        this.nextId = 1;
        this.pumping = false;
        this.active = false;
    }

    start() { this.active = true; }

    // The session is over: everything in flight stops; what was received whole stays downloadable.
    end(why = 'the session ended') {
        this.active = false;
        this.queue = [];
        for (const t of this.transfers.values()) {
            if (t.state === 'moving' || t.state === 'preparing' || t.state === 'checking') this.finish(t, 'failed', why);
        }
    }

    attachChooser(input) {
        input.addEventListener('change', () => {
            for (const file of input.files) this.offer(file);
            input.value = '';
        });
    }

    attachDropZone(zone) {
        const over = (e) => {
            if (![...e.dataTransfer.types].includes('Files')) return;
            e.preventDefault();
            e.dataTransfer.dropEffect = this.active ? 'copy' : 'none';
            zone.classList.add('dropping');
        };
        zone.addEventListener('dragenter', over);
        zone.addEventListener('dragover', over);
        zone.addEventListener('dragleave', () => zone.classList.remove('dropping'));
        zone.addEventListener('drop', (e) => {
            zone.classList.remove('dropping');
            if (![...e.dataTransfer.types].includes('Files')) return;
            e.preventDefault();
            for (const file of e.dataTransfer.files) this.offer(file);
        });
    }

    // A file for the user: checked here first, then queued.
    offer(file) {
        if (!this.active) return;
        const t = this.row({id: this.nextId++, incoming: false, name: file.name, size: file.size, file});
        if (file.size === 0) return this.finish(t, 'failed', 'the file is empty');
        if (file.size > FILE_SIZE_MAX) return this.finish(t, 'failed', 'the file is larger than 2 GiB');
        if (encoder.encode(file.name).length > FILE_NAME_MAX_BYTES) {
            return this.finish(t, 'failed', 'the name is too long');
        }
        t.state = 'preparing';
        this.queue.push(t);
        this.render(t);
        this.next();
        return undefined;
    }

    async next() {
        if (this.current || !this.queue.length || !this.active) return;
        const t = this.queue.shift();
        if (t.state !== 'preparing') return this.next();
        this.current = t;
        try {
            t.sha256 = await sha256(t.file);
        } catch (e) {
            this.current = null;
            this.finish(t, 'failed', `the file cannot be read (${e.message})`);
            return this.next();
        }
        if (t.state !== 'preparing') { this.current = null; return this.next(); }
        const name = encoder.encode(t.name);
        const p = new Uint8Array(FILE_OFFER_HEADER_SIZE + name.length);
        const v = new DataView(p.buffer);
        v.setUint32(0, t.id);
        v.setBigUint64(4, BigInt(t.size));
        p.set(t.sha256, 12);
        p.set(name, FILE_OFFER_HEADER_SIZE);
        if (!this.send(MessageType.FileOffer, p)) { this.current = null; return this.finish(t, 'failed', 'not connected'); }
        t.state = 'moving';
        t.startedAt = t.markAt = performance.now();
        this.render(t);
        this.pump(t);
        return undefined;
    }

    async pump(t) {
        if (t.pumping) return;
        t.pumping = true;
        try {
            while (t.state === 'moving' && t.sent < t.size && t.sent - t.acked + Math.min(FILE_CHUNK_MAX, t.size - t.sent)
                   <= FILE_WINDOW) {
                const end = Math.min(t.size, t.sent + FILE_CHUNK_MAX);
                const data = new Uint8Array(await t.file.slice(t.sent, end).arrayBuffer());
                if (t.state !== 'moving') break;
                const p = new Uint8Array(FILE_CHUNK_HEADER_SIZE + data.length);
                const v = new DataView(p.buffer);
                v.setUint32(0, t.id);
                v.setBigUint64(4, BigInt(t.sent));
                p.set(data, FILE_CHUNK_HEADER_SIZE);
                if (!this.send(MessageType.FileChunk, p)) return this.finish(t, 'failed', 'not connected');
                t.sent = end;
            }
            if (t.state === 'moving' && t.sent === t.size && !t.endSent) {
                t.endSent = true;
                const p = new Uint8Array(4);
                new DataView(p.buffer).setUint32(0, t.id);
                this.send(MessageType.FileEnd, p);
                t.state = 'checking';
                this.render(t);
            }
        } finally {
            t.pumping = false;
        }
        return undefined;
    }

    cancel(t, why = 'cancelled by you') {
        if (!['moving', 'preparing', 'checking'].includes(t.state)) return;
        if (t.incoming || t.state !== 'preparing') this.refuse(t.id, FileCancelReason.Cancelled, why);
        this.finish(t, 'failed', why);
    }

    refuse(id, reason, text) {
        const words = encoder.encode(text).subarray(0, 256);
        const p = new Uint8Array(FILE_CANCEL_HEADER_SIZE + words.length);
        new DataView(p.buffer).setUint32(0, id);
        p[4] = reason;
        p.set(words, FILE_CANCEL_HEADER_SIZE);
        this.send(MessageType.FileCancel, p);
    }

    ack(t, done) {
        const p = new Uint8Array(FILE_ACK_SIZE);
        const v = new DataView(p.buffer);
        v.setUint32(0, t.id);
        v.setBigUint64(4, BigInt(t.done));
        p[12] = done ? FILE_ACK_DONE : 0;
        this.send(MessageType.FileAck, p);
    }

    handle(type, payload) {
        const v = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
        const id = payload.length >= 4 ? v.getUint32(0) : 0;
        const t = this.transfers.get(id);
        switch (type) {
        case MessageType.FileOffer: return this.onOffer(id, v, payload);
        case MessageType.FileChunk:
            if (!t || !t.incoming || t.state !== 'moving') {
                return this.refuse(id, FileCancelReason.UnknownId, 'no file is on its way with that id');
            }
            if (payload.length <= FILE_CHUNK_HEADER_SIZE || payload.length > FILE_CHUNK_HEADER_SIZE + FILE_CHUNK_MAX) {
                return this.fail(t, FileCancelReason.BadChunk, 'the chunk is empty or too large');
            }
            if (u64(v, 4) !== t.done) {
                return this.fail(t, FileCancelReason.BadChunk, 'a chunk came out of order or overlapping');
            }
            if (t.done + payload.length - FILE_CHUNK_HEADER_SIZE > t.size) {
                return this.fail(t, FileCancelReason.SizeMismatch, 'more bytes came than the offer said');
            }
            t.parts.push(payload.slice(FILE_CHUNK_HEADER_SIZE));
            t.done += payload.length - FILE_CHUNK_HEADER_SIZE;
            this.ack(t, false);
            return this.progress(t);
        case MessageType.FileEnd:
            if (!t || !t.incoming || t.state !== 'moving') {
                return this.refuse(id, FileCancelReason.UnknownId, 'no file is on its way with that id');
            }
            if (t.done !== t.size) {
                return this.fail(t, FileCancelReason.SizeMismatch, `the end came after ${t.done} of ${t.size} bytes`);
            }
            return this.complete(t);
        case MessageType.FileAck:
            if (!t || t.incoming) return this.refuse(id, FileCancelReason.UnknownId, 'no file is being sent with that id');
            if (payload.length !== FILE_ACK_SIZE) return this.fail(t, FileCancelReason.BadMessage, 'a malformed acknowledgement');
            {
                const written = u64(v, 4);
                const done = (payload[12] & FILE_ACK_DONE) !== 0;
                if (written < t.acked || written > t.sent || (done && written !== t.size)) {
                    return this.fail(t, FileCancelReason.BadMessage, 'the acknowledgement does not match what was sent');
                }
                t.acked = written;
                t.done = written;
                if (done) {
                    this.finish(t, 'done');
                    this.current = null;
                    return this.next();
                }
                this.progress(t);
                return this.pump(t);
            }
        case MessageType.FileCancel:
            if (!t || payload.length < FILE_CANCEL_HEADER_SIZE) return undefined; // a cancel is never answered
            {
                let text = '';
                try { text = decoder.decode(payload.subarray(FILE_CANCEL_HEADER_SIZE)); } catch { text = ''; }
                const words = REASON_WORDS[payload[4]] || 'stopped for an unknown reason';
                return this.finish(t, 'failed', text && text !== words ? `${words} (${text})` : words);
            }
        default: return undefined;
        }
    }

    onOffer(id, v, payload) {
        if (!(id & FILE_AGENT_ID_BIT)) {
            return this.refuse(id, FileCancelReason.BadMessage, 'the agent\'s ids have the top bit set');
        }
        if (this.transfers.has(id)) return this.refuse(id, FileCancelReason.DuplicateId, 'that id is in use');
        if (payload.length <= FILE_OFFER_HEADER_SIZE || payload.length > FILE_OFFER_HEADER_SIZE + FILE_NAME_MAX_BYTES) {
            return this.refuse(id, FileCancelReason.BadMessage, 'the offer is malformed');
        }
        const size = u64(v, 4);
        if (size === 0 || size > FILE_SIZE_MAX) return this.refuse(id, FileCancelReason.BadSize, 'the size is not allowed');
        let name;
        try {
            name = decoder.decode(payload.subarray(FILE_OFFER_HEADER_SIZE));
        } catch {
            return this.refuse(id, FileCancelReason.BadName, 'the name is not valid UTF-8');
        }
        // The browser makes its own safe name when it saves; only the last part of a path is ever suggested.
        name = name.split(/[\\/]/).pop() || 'file';
        const t = this.row({id, incoming: true, name, size, sha256: payload.slice(12, 44), parts: []});
        t.state = 'moving';
        t.startedAt = t.markAt = performance.now();
        this.render(t);
        return undefined;
    }

    async complete(t) {
        t.state = 'checking';
        this.render(t);
        const blob = new Blob(t.parts, {type: 'application/octet-stream'});
        t.parts = [];
        const digest = await sha256(blob);
        if (t.state !== 'checking') return;
        if (!sameBytes(digest, t.sha256)) {
            this.fail(t, FileCancelReason.HashMismatch, 'the file\'s SHA-256 does not match the offer');
            return;
        }
        t.url = URL.createObjectURL(blob);
        this.ack(t, true);
        this.finish(t, 'done');
    }

    fail(t, reason, text) {
        this.refuse(t.id, reason, text);
        this.finish(t, 'failed', text);
    }

    finish(t, state, why = '') {
        t.state = state;
        t.why = why;
        t.parts = [];
        if (this.current === t && state === 'failed') {
            this.current = null;
            queueMicrotask(() => this.next());
        }
        this.render(t);
    }

    progress(t) {
        const now = performance.now();
        if (now - t.markAt >= RATE_SPAN_MS / 4) {
            const rate = ((t.done - t.markDone) * 1000) / (now - t.markAt);
            t.rate = t.rate ? (t.rate + rate) / 2 : rate;
            if (now - t.markAt >= RATE_SPAN_MS) { t.markAt = now; t.markDone = t.done; }
        }
        if (now - (t.shownAt || 0) >= 100 || t.done === t.size) {
            t.shownAt = now;
            this.render(t);
        }
    }

    row(fields) {
        const t = {state: 'moving', sent: 0, acked: 0, done: 0, rate: 0, markDone: 0, why: '', ...fields};
        const li = document.createElement('li');
        li.className = 'file';
        li.dataset.id = String(t.id);
        li.dataset.direction = t.incoming ? 'in' : 'out';
        const title = document.createElement('p');
        title.className = 'file-title';
        title.textContent = `${t.name} (${sizeText(t.size)}) ${t.incoming ? 'from the user' : 'to the user'}`;
        const bar = document.createElement('progress');
        bar.max = 1000;
        bar.value = 0;
        const line = document.createElement('p');
        line.className = 'file-state';
        const actions = document.createElement('div');
        actions.className = 'inline';
        const cancel = document.createElement('button');
        cancel.type = 'button';
        cancel.textContent = 'Cancel';
        cancel.className = 'file-cancel';
        cancel.addEventListener('click', () => this.cancel(t));
        const link = document.createElement('a');
        link.className = 'file-download';
        link.textContent = 'Download';
        link.hidden = true;
        actions.append(cancel, link);
        li.append(title, bar, line, actions);
        this.list.prepend(li);
        Object.assign(t, {li, bar, line, cancel, link});
        this.transfers.set(t.id, t);
        return t;
    }

    render(t) {
        t.bar.value = t.size ? Math.floor((t.done * 1000) / t.size) : 0;
        t.li.dataset.state = t.state;
        let text;
        if (t.state === 'preparing') text = 'Waiting to be sent';
        else if (t.state === 'checking') text = t.incoming ? 'Checking the file' : 'Sent; waiting for the user\'s side to confirm';
        else if (t.state === 'done') text = t.incoming ? 'Received: download it below' : 'Saved in the user\'s Downloads folder';
        else if (t.state === 'failed') text = `Stopped: ${t.why}`;
        else {
            text = `${t.incoming ? 'Receiving' : 'Sending'}: ${Math.floor((t.done * 100) / t.size)} %`;
            if (t.rate > 0) {
                text += ` – ${sizeText(Math.floor(t.rate))}/s, ${durationText(Math.ceil((t.size - t.done) / t.rate))} left`;
            }
        }
        t.line.textContent = text;
        t.cancel.hidden = !['moving', 'preparing', 'checking'].includes(t.state);
        if (t.url && t.link.hidden) {
            // Downloaded only when the technician follows the link; the page never opens the file itself.
            t.link.href = t.url;
            t.link.download = t.name;
            t.link.rel = 'noopener';
            t.link.hidden = false;
        }
    }
}
