// How many frames a second the viewer asks the agent for. When the browser cannot draw what comes (frames
// are skipped, or the picture on the screen falls behind), it asks for fewer, one step down the ladder at a
// time; once it has kept up for a while it asks for more again, up to the technician's choice. A step up that
// falls behind again at once makes the next try wait twice as long.

export const RATES = Object.freeze([60, 30, 20, 15, 10, 5]);
const BEHIND_MS = 250; // a picture on the screen older than this is behind
const CALM_MS = 120; // and younger than this, caught up
const BEHIND_FOR_MS = 2000; // behind this long: one step down
const CALM_FOR_MS = 10000; // caught up this long: one step up
const MAX_CALM_FOR_MS = 80000;

/** The highest rate of the ladder below `rate`, or the lowest rung. */
export function stepDown(rate) {
    return RATES.find((r) => r < rate) ?? RATES.at(-1);
}

/** The lowest rate of the ladder above `rate`. */
export function stepUp(rate) {
    return [...RATES].reverse().find((r) => r > rate) ?? RATES[0];
}

export class RateGovernor {
    constructor() {
        this.cap = null; // null: the technician's choice holds
        this.behindSince = null;
        this.calmSince = null;
        this.changedAt = -Infinity;
        this.calmFor = CALM_FOR_MS;
        this.lastWasUp = false;
    }

    /** Forgets everything (a new stream, a new choice of the technician). */
    reset() {
        this.cap = null;
        this.behindSince = this.calmSince = null;
        this.changedAt = -Infinity;
        this.calmFor = CALM_FOR_MS;
        this.lastWasUp = false;
    }

    /** The rate to ask for when the technician chose `wanted`. */
    rate(wanted) {
        return this.cap === null ? wanted : Math.min(wanted, this.cap);
    }

    /**
     * One look, about once a second: `arrived` frames came and `drawn` were drawn since the last look, and the
     * picture on the screen is `lagMs` behind. Returns the new rate when it changes, else null.
     */
    update(now, {wanted, arrived, drawn, lagMs}) {
        const current = this.rate(wanted);
        const skipping = arrived >= 5 && drawn < 0.8 * arrived;
        const behind = skipping || lagMs > BEHIND_MS;
        const calm = !skipping && drawn >= 0.95 * arrived && lagMs < CALM_MS;
        this.behindSince = behind ? (this.behindSince ?? now) : null;
        this.calmSince = calm ? (this.calmSince ?? now) : null;
        if (behind && now - this.behindSince >= BEHIND_FOR_MS && current > RATES.at(-1)) {
            // A step up that did not hold: wait longer before the next one.
            if (this.lastWasUp && now - this.changedAt < this.calmFor) {
                this.calmFor = Math.min(MAX_CALM_FOR_MS, this.calmFor * 2);
            }
            return this.change(now, stepDown(current), false, wanted);
        }
        if (this.cap !== null && calm && now - this.calmSince >= this.calmFor && now - this.changedAt >= this.calmFor) {
            const up = stepUp(current);
            return this.change(now, up >= wanted ? null : up, true, wanted);
        }
        return null;
    }

    change(now, cap, up, wanted) {
        this.cap = cap;
        this.changedAt = now;
        this.lastWasUp = up;
        this.behindSince = this.calmSince = null;
        return this.rate(wanted);
    }
}
