// What the viewer tells the technician, in plain words. The agent's own texts (error codes, API names) stay
// available as details. A new status code (in tools/peer/protocol.py, whence wire.js) needs one line in
// STATUS_WORDS.
import {StatusCode} from './wire.js';

// Status code -> {text, level}; `failed` is used instead when the status is not recoverable.
export const STATUS_WORDS = Object.freeze({
    [StatusCode.CaptureInit]: {text: 'The screen capture could not start; the computer keeps trying',
                               level: 'warn'},
    [StatusCode.EncoderInit]: {text: 'The picture cannot be sent as JPEG tiles; chat, clipboard and H.264 still work',
                               level: 'error'},
    [StatusCode.InputInit]: {text: 'Remote control is not available: your mouse and keys do not reach the computer',
                             level: 'warn'},
    [StatusCode.MonitorSwitch]: {text: 'Could not switch to that display', level: 'warn'},
    [StatusCode.Indicator]: {text: 'The notice that tells the user about the session could not be shown',
                             level: 'warn'},
    [StatusCode.ClipboardWrite]: {text: 'Could not put the text on the remote clipboard', level: 'warn'},
    [StatusCode.ClipboardRead]: {text: 'Could not read the remote clipboard', level: 'warn'},
    [StatusCode.Rebuild]: {text: 'The screen capture stopped; the computer is trying again', level: 'warn',
                           failed: 'The screen capture failed for good; the session ends'},
    [StatusCode.CaptureRecovered]: {text: 'The screen capture is back', level: 'info'},
    [StatusCode.H264Init]: {text: 'H.264 is not available on the remote computer; the picture comes as JPEG tiles',
                            level: 'warn'},
    [StatusCode.Primer]: {text: 'A full picture could not be sent; parts of the picture may be out of date',
                          level: 'warn'},
    [StatusCode.CaptureGdi]: {text: 'Screen capture uses the compatibility mode', level: 'info'},
    [StatusCode.CaptureDuplication]: {text: 'Screen capture uses the fast mode again', level: 'info'},
    [StatusCode.SecureDesktop]: {text: 'The remote screen is on a secure desktop (a UAC prompt, the lock screen or ' +
                                       'Ctrl+Alt+Del) or its session is away; the picture comes back when the user ' +
                                       'is back', level: 'info'},
    [StatusCode.InputElevated]: {text: 'Your mouse and keys cannot reach a window that runs with administrator rights',
                                 level: 'warn'},
});

/** A Status object in words: {text, level, details}. `details` is the agent's own message ('' when none). */
export function describeStatus(status) {
    const words = STATUS_WORDS[status.code];
    const failed = status.recoverable === false;
    const details = [status.message, status.code ? `(${status.code})` : ''].filter(Boolean).join(' ');
    if (!words) {
        return {text: `The remote computer reported a problem (${status.code || 'no code'})`,
                level: failed ? 'error' : 'warn', details: status.message || ''};
    }
    return {text: failed && words.failed ? words.failed : words.text,
            level: failed ? 'error' : words.level, details};
}

/** One display of the layout as the technician reads it: "Display 1 (primary) — 1920 × 1080". */
export function displayName(monitor) {
    return `Display ${monitor.id + 1}${monitor.primary ? ' (primary)' : ''} — ${monitor.width} × ${monitor.height}`;
}

// Why a session ended, from the server's `ended` reason.
export const ENDED_WORDS = Object.freeze({
    technician: 'You ended the session',
    agent_closed: 'The user closed the support window',
    agent_lost: 'The connection to the remote computer was lost',
    server_lost: 'The connection to the server was lost',
    rejoin_failed: 'The connection to the server was lost and the session could not be resumed',
    rejoin_timeout: 'The connection to the server could not be restored in time',
    rejoined: 'The session went on in another window or tab',
});

/** The countdown while the viewer reconnects: "Reconnecting… 52 s". */
export function reconnectingText(msLeft) {
    return `Reconnecting… ${Math.max(0, Math.ceil(msLeft / 1000))} s`;
}

export function endedText(reason, text) {
    return ENDED_WORDS[reason] ?? (text ? `The session ended (${text})` : 'The session ended');
}
