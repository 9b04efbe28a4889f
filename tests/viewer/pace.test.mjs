// The frame-rate governor on a hand-moved clock: when the viewer asks the agent for fewer frames, and when
// for more again.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {RateGovernor, RATES, stepDown, stepUp} from '../../server/static/js/pace.js';

const KEEPING_UP = {arrived: 60, drawn: 60, lagMs: 40};
const SKIPPING = {arrived: 60, drawn: 40, lagMs: 60};
const LATE = {arrived: 60, drawn: 60, lagMs: 400};

/** Feeds one look a second from `from` s on; returns the rates asked for, as [second, rate]. */
function run(governor, looks, {wanted = 60, from = 0} = {}) {
    const asked = [];
    looks.forEach((look, i) => {
        const now = (from + i) * 1000;
        const rate = governor.update(now, {wanted, ...look});
        if (rate !== null) asked.push([from + i, rate]);
    });
    return asked;
}

const times = (n, look) => Array(n).fill(look);

test('the ladder', () => {
    assert.deepEqual(RATES.map(stepDown), [30, 20, 15, 10, 5, 5]);
    assert.deepEqual(RATES.map(stepUp), [60, 60, 30, 20, 15, 10]);
    assert.equal(stepDown(25), 20, 'a choice between the rungs steps to the next rung below');
    assert.equal(stepUp(25), 30);
});

test('what counts as behind, and for how long', () => {
    const cases = [
        // [what, looks, rates asked]
        ['keeping up asks nothing', times(30, KEEPING_UP), []],
        ['skipping for 2 s steps down one rung', times(3, SKIPPING), [[2, 30]]],
        ['a late picture for 2 s steps down', times(3, LATE), [[2, 30]]],
        ['one bad second is not enough', [SKIPPING, KEEPING_UP, SKIPPING, KEEPING_UP, SKIPPING], []],
        ['just under the lag limit is not behind', times(5, {arrived: 60, drawn: 60, lagMs: 250}), []],
        ['just over it is', times(3, {arrived: 60, drawn: 60, lagMs: 251}), [[2, 30]]],
        ['drawing 80 % of what comes is keeping up', times(5, {arrived: 60, drawn: 48, lagMs: 40}), []],
        ['drawing less is skipping', times(3, {arrived: 60, drawn: 47, lagMs: 40}), [[2, 30]]],
        ['four frames say nothing about skipping', times(5, {arrived: 4, drawn: 0, lagMs: 40}), []],
        ['five do', times(3, {arrived: 5, drawn: 0, lagMs: 40}), [[2, 30]]],
        ['still behind: a rung every 3 s (the count starts again after each), down to the last, and no further', times(22, SKIPPING),
         [[2, 30], [5, 20], [8, 15], [11, 10], [14, 5]]],
    ];
    for (const [what, looks, want] of cases) assert.deepEqual(run(new RateGovernor(), looks), want, what);
});

test('back up after 10 s of keeping up, one rung at a time, never above the choice', () => {
    const g = new RateGovernor();
    assert.deepEqual(run(g, times(6, SKIPPING)), [[2, 30], [5, 20]]);
    // The first calm look starts the count (it starts again after each change); 10 s later one rung up,
    // then the next, and then the technician's choice holds again (no cap).
    assert.deepEqual(run(g, times(25, KEEPING_UP), {from: 6}), [[16, 30], [27, 60]]);
    assert.equal(g.cap, null);
    assert.deepEqual(run(g, times(20, KEEPING_UP), {from: 31}), [], 'nothing above the choice');

    const low = new RateGovernor();
    run(low, times(3, SKIPPING), {wanted: 20});
    assert.equal(low.rate(20), 15);
    assert.deepEqual(run(low, times(11, KEEPING_UP), {wanted: 20, from: 3}), [[13, 20]]);
    assert.equal(low.rate(20), 20);
});

test('calm means drawing nearly all that comes, and young pictures', () => {
    for (const [what, look] of [['a lag of 120 ms', {arrived: 60, drawn: 60, lagMs: 120}],
                                ['drawing 94 %', {arrived: 100, drawn: 94, lagMs: 40}]]) {
        const g = new RateGovernor();
        run(g, times(3, SKIPPING));
        assert.deepEqual(run(g, times(30, look), {from: 3}), [], `${what} is not calm`);
        assert.deepEqual(run(g, times(11, {arrived: 100, drawn: 95, lagMs: 119}), {from: 33}), [[43, 60]], what);
    }
});

test('a step up that falls behind at once makes the next one wait twice as long', () => {
    const g = new RateGovernor();
    run(g, times(3, SKIPPING)); // down to 30 at 2 s
    assert.deepEqual(run(g, times(11, KEEPING_UP), {from: 3}), [[13, 60]]);
    assert.deepEqual(run(g, times(3, SKIPPING), {from: 14}), [[16, 30]]);
    // Now 20 s of calm, not 10.
    assert.deepEqual(run(g, times(21, KEEPING_UP), {from: 17}), [[37, 60]]);
    // A step up that holds longer than the wait does not lengthen it again.
    assert.deepEqual(run(g, times(30, KEEPING_UP), {from: 38}), []);
    assert.deepEqual(run(g, times(3, SKIPPING), {from: 68}), [[70, 30]]);
    assert.deepEqual(run(g, times(21, KEEPING_UP), {from: 71}), [[91, 60]]);
});

test('a new choice or stream starts afresh', () => {
    const g = new RateGovernor();
    run(g, times(3, SKIPPING));
    assert.equal(g.rate(60), 30);
    assert.equal(g.rate(20), 20, 'a choice below the cap holds');
    g.reset();
    assert.equal(g.rate(60), 60);
    assert.deepEqual(run(g, [SKIPPING], {from: 3}), [], 'the count of bad seconds starts again too');
});
