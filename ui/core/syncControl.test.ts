import { describe, expect, it } from 'vitest';
import { REFRESH_INTERVAL_MS, SAVE_DELAY_MS, SAVE_MAX_DELAY_MS } from './storage';
import {
  FOLLOW_MAX_BACKOFF_MS,
  FOLLOW_RETRY_MS,
  followPause,
  INITIAL_CONTROL,
  phaseOf,
  step,
  type FollowSituation,
  type SyncControl,
  type SyncEffect,
  type SyncEvent,
} from './syncControl';

const idle = INITIAL_CONTROL;
const at = (patch: Partial<SyncControl>): SyncControl => ({ ...INITIAL_CONTROL, ...patch });
const waiting = at({ pending: { since: 1000, due: 1180 } });
const saving = at({ saves: 1 });
const reading = at({ reading: true });
const backingOff = at({ readFailures: 2, ticksToSkip: 1 });
const unloaded = at({ unloaded: true });

const tick = (fileFailed = false, ready = true): SyncEvent => ({ type: 'tick', ready, fileFailed });

describe('the keeper of the document decides', () => {
  const cases: [string, SyncControl, SyncEvent, SyncControl, SyncEffect[]][] = [
    // Saving after a pause in the changes, but not for ever.
    [
      'a first change waits for the delay',
      idle,
      { type: 'changed', now: 1000 },
      at({ pending: { since: 1000, due: 1000 + SAVE_DELAY_MS } }),
      [{ type: 'arm', ms: SAVE_DELAY_MS }],
    ],
    [
      'a later change puts the save off again',
      waiting,
      { type: 'changed', now: 1100 },
      at({ pending: { since: 1000, due: 1100 + SAVE_DELAY_MS } }),
      [{ type: 'arm', ms: SAVE_DELAY_MS }],
    ],
    [
      'but never past the longest delay after the first change still waiting',
      waiting,
      { type: 'changed', now: 1000 + SAVE_MAX_DELAY_MS - 50 },
      at({ pending: { since: 1000, due: 1000 + SAVE_MAX_DELAY_MS } }),
      [{ type: 'arm', ms: 50 }],
    ],
    [
      'a change past that point saves at once',
      waiting,
      { type: 'changed', now: 1000 + SAVE_MAX_DELAY_MS + 40 },
      at({ pending: { since: 1000, due: 1000 + SAVE_MAX_DELAY_MS + 40 } }),
      [{ type: 'arm', ms: 0 }],
    ],
    [
      'the delay given by the keeper counts',
      idle,
      { type: 'changed', now: 0, delayMs: 5 },
      at({ pending: { since: 0, due: 5 } }),
      [{ type: 'arm', ms: 5 }],
    ],
    [
      'a delay longer than the longest is kept whole, also for the changes after the first',
      at({ pending: { since: 0, due: 60_000 } }),
      { type: 'changed', now: 5_000, delayMs: 60_000 },
      at({ pending: { since: 0, due: 60_000 } }),
      [{ type: 'arm', ms: 55_000 }],
    ],
    [
      'a change after the write on leaving is written again on the next leaving',
      unloaded,
      { type: 'changed', now: 0 },
      at({ pending: { since: 0, due: SAVE_DELAY_MS } }),
      [{ type: 'arm', ms: SAVE_DELAY_MS }],
    ],
    ['the delay over, the save is queued', waiting, { type: 'due' }, saving, [{ type: 'save' }]],
    ['a save asked for is counted while it runs', saving, { type: 'save' }, at({ saves: 2 }), [{ type: 'save' }]],
    ['an ended save is no longer counted', at({ saves: 2 }), { type: 'saveEnded' }, saving, []],
    // Flushing before the window closes.
    [
      'flushing writes what waits at once',
      waiting,
      { type: 'flush', unsaved: true },
      saving,
      [{ type: 'disarm' }, { type: 'save' }],
    ],
    [
      'flushing with nothing unsaved waits for what runs',
      saving,
      { type: 'flush', unsaved: false },
      saving,
      [{ type: 'settle' }],
    ],
    // Re-reading.
    ['a tick re-reads the file', idle, tick(), reading, [{ type: 'reread' }]],
    ['a tick before the document is loaded does nothing', idle, tick(false, false), idle, []],
    ['a tick while a re-read runs does nothing', reading, tick(), reading, []],
    ['a tick while a save waits does nothing', waiting, tick(), waiting, []],
    ['a tick while a save runs does nothing', saving, tick(), saving, []],
    ['a tick after failed reads is let pass', backingOff, tick(), at({ readFailures: 2 }), []],
    [
      'a file that failed is tried again even while a save waits',
      waiting,
      tick(true),
      at({ pending: waiting.pending, reading: true }),
      [{ type: 'retryFile' }],
    ],
    [
      'with the same back-off',
      at({ saves: 1, readFailures: 3, ticksToSkip: 3 }),
      tick(true),
      at({ saves: 1, readFailures: 3, ticksToSkip: 2 }),
      [],
    ],
    [
      'a read that failed starts the back-off at 0 ticks',
      idle,
      { type: 'readOutcome', ok: false },
      at({ readFailures: 1 }),
      [],
    ],
    [
      'a second failure lets 1 tick pass',
      at({ readFailures: 1 }),
      { type: 'readOutcome', ok: false },
      at({ readFailures: 2, ticksToSkip: 1 }),
      [],
    ],
    [
      'failures never wait more than 7 ticks',
      at({ readFailures: 9 }),
      { type: 'readOutcome', ok: false },
      at({ readFailures: 10, ticksToSkip: 7 }),
      [],
    ],
    ['a read that reached the file ends the back-off', backingOff, { type: 'readOutcome', ok: true }, idle, []],
    [
      'a re-read that took the file over with nothing unsaved clears the save error',
      reading,
      { type: 'rereadEnded', takenOver: true, unsaved: false },
      idle,
      [{ type: 'clearSaveError' }],
    ],
    [
      'a re-read that leaves changes outside the file saves them',
      reading,
      { type: 'rereadEnded', takenOver: true, unsaved: true },
      saving,
      [{ type: 'save' }],
    ],
    [
      'unless a save is on its way',
      at({ reading: true, pending: { since: 0, due: 180 } }),
      { type: 'rereadEnded', takenOver: true, unsaved: true },
      at({ pending: { since: 0, due: 180 } }),
      [],
    ],
    [
      'a re-read that could not take the file over decides nothing',
      reading,
      { type: 'rereadEnded', takenOver: false, unsaved: true },
      idle,
      [],
    ],
    // Leaving.
    [
      'leaving writes what waits without the delay',
      waiting,
      { type: 'unload', ready: true },
      idle,
      [{ type: 'disarm' }, { type: 'writeOnUnload' }],
    ],
    [
      'leaving with nothing waiting still writes what is unsaved',
      idle,
      { type: 'unload', ready: true },
      idle,
      [{ type: 'writeOnUnload' }],
    ],
    ['leaving before the file can be written does nothing', waiting, { type: 'unload', ready: false }, waiting, []],
    ['leaving twice writes once', unloaded, { type: 'unload', ready: true }, unloaded, []],
    ['the write on leaving sent', idle, { type: 'unloadSent' }, unloaded, []],
    ['the page shown again writes again on the next leaving', unloaded, { type: 'shown' }, idle, []],
  ];

  it.each(cases)('%s', (_name, control, event, next, effects) => {
    const result = step(control, event);
    expect(result.control).toEqual(next);
    expect(result.effects).toEqual(effects);
  });

  it('never changes the state it is given', () => {
    for (const [, control, event] of cases) {
      const before = structuredClone(control);
      step(control, event);
      expect(control).toEqual(before);
    }
  });
});

describe('the keeper over a run of events', () => {
  const run = (control: SyncControl, events: SyncEvent[]) => {
    const effects: SyncEffect['type'][] = [];
    for (const event of events) {
      const result = step(control, event);
      control = result.control;
      effects.push(...result.effects.map((effect) => effect.type));
    }
    return { control, effects };
  };

  it('re-reads after failures let 0, 1, 3, then 7 ticks pass, and after a success none', () => {
    let control = INITIAL_CONTROL;
    const readsAt: number[] = [];
    for (let t = 0; t < 40; t++) {
      const result = step(control, tick());
      control = result.control;
      if (result.effects.length > 0) {
        readsAt.push(t);
        // Every read fails and ends.
        control = run(control, [
          { type: 'readOutcome', ok: false },
          { type: 'rereadEnded', takenOver: false, unsaved: false },
        ]).control;
      }
    }
    expect(readsAt.slice(0, 6)).toEqual([0, 1, 3, 7, 15, 23]);
    control = run(control, [{ type: 'readOutcome', ok: true }]).control;
    expect(run(control, [tick()]).effects).toEqual(['reread']);
  });

  it('changes that never pause save the longest delay after the first', () => {
    let control = INITIAL_CONTROL;
    for (let now = 0; now < SAVE_MAX_DELAY_MS; now += 100) {
      control = step(control, { type: 'changed', now }).control;
    }
    expect(control.pending?.due).toBe(SAVE_MAX_DELAY_MS);
    const saved = run(control, [{ type: 'due' }, { type: 'changed', now: SAVE_MAX_DELAY_MS + 5 }]);
    // The next change starts a new wait of its own.
    expect(saved.control.pending).toEqual({ since: SAVE_MAX_DELAY_MS + 5, due: SAVE_MAX_DELAY_MS + 5 + SAVE_DELAY_MS });
    expect(saved.effects).toEqual(['save', 'arm']);
  });

  it('tells its phase', () => {
    expect([idle, waiting, saving, reading, backingOff, unloaded].map(phaseOf)).toEqual([
      'idle',
      'waiting',
      'saving',
      'reading',
      'backingOff',
      'unloaded',
    ]);
  });
});

describe('the follower of the data file pauses', () => {
  const cases: [string, SyncControl, FollowSituation, number][] = [
    ['before the load, for a tick', idle, { type: 'notLoaded' }, REFRESH_INTERVAL_MS],
    ['after a first failed wait on the host, two ticks', idle, { type: 'waitFailed', failures: 1 }, 2 * REFRESH_INTERVAL_MS],
    ['longer after each failed wait', idle, { type: 'waitFailed', failures: 3 }, 8 * REFRESH_INTERVAL_MS],
    ['but never past a minute', idle, { type: 'waitFailed', failures: 40 }, FOLLOW_MAX_BACKOFF_MS],
    ['briefly when a save let the re-read pass', saving, { type: 'rereadLetPass' }, FOLLOW_RETRY_MS],
    ['for a tick when failed reads let it pass', backingOff, { type: 'rereadLetPass' }, REFRESH_INTERVAL_MS],
    ['not at all once the change was taken over', idle, { type: 'followed' }, 0],
    ['not at all while a save waits, once taken over', waiting, { type: 'followed' }, 0],
  ];
  it.each(cases)('%s', (_label, control, situation, ms) => {
    expect(followPause(control, situation)).toBe(ms);
  });
});
