// When the document's keeper saves, re-reads, backs off and writes on leaving:
// its decisions as one pure function, `step(control, event)`, which gives the
// next control state and the effects to run. `DocumentSync` (sync.ts) runs the
// effects, asks for the data (reads, merges, writes) and reports back as events;
// what a save or a re-read does with the data stays there.
//
// A save waits SAVE_DELAY_MS after the last change, but at most
// SAVE_MAX_DELAY_MS (or the keeper's own delay, when that is longer) after the
// first change still waiting. Saves and re-reads run one after the
// other on the keeper's queue; a re-read tick is let pass while a save waits or
// runs, and after failed reads in a row it lets 0, 1, 3, then 7 ticks pass
// before the next. While the data file could not be understood, the ticks keep
// trying it (with the same back-off) even while saves wait.

import { REFRESH_INTERVAL_MS, SAVE_DELAY_MS, SAVE_MAX_DELAY_MS } from './storage';

export interface SyncControl {
  /** A save waits for its delay: since the first change still waiting, due at `due` (ms since the epoch). */
  readonly pending: { readonly since: number; readonly due: number } | null;
  /** Saves asked for and not yet over (queued or running). */
  readonly saves: number;
  /** A re-read tick is queued or running. */
  readonly reading: boolean;
  /** Reads of the data file that failed in a row. */
  readonly readFailures: number;
  /** Re-read ticks still to let pass after those failures. */
  readonly ticksToSkip: number;
  /** What waited was sent as the page went; cleared by the next change and when the page comes back. */
  readonly unloaded: boolean;
}

export type SyncPhase = 'idle' | 'waiting' | 'saving' | 'reading' | 'backingOff' | 'unloaded';

export type SyncEvent =
  /** The store changed (or something else asks for a save after the delay). */
  | { readonly type: 'changed'; readonly now: number; readonly delayMs?: number }
  /** The save's delay is over. */
  | { readonly type: 'due' }
  /** A save asked for at once. */
  | { readonly type: 'save' }
  | { readonly type: 'saveEnded' }
  /** Write what waits now (closing): `unsaved`, the store holds something the file does not. */
  | { readonly type: 'flush'; readonly unsaved: boolean }
  /**
   * A re-read tick. `ready`: the document was loaded; `fileFailed`: the data
   * file could not be read or understood last time.
   */
  | { readonly type: 'tick'; readonly ready: boolean; readonly fileFailed: boolean }
  /** A read of the data file (a load, a retry, a re-read) reached the file, or did not. */
  | { readonly type: 'readOutcome'; readonly ok: boolean }
  /**
   * A re-read is over. `takenOver`: the file's version is in the store;
   * `unsaved`: the store still holds something the file does not.
   */
  | { readonly type: 'rereadEnded'; readonly takenOver: boolean; readonly unsaved: boolean }
  /** The page is going away; `ready`: loaded, and the file can be written. */
  | { readonly type: 'unload'; readonly ready: boolean }
  /** The write on leaving was sent. */
  | { readonly type: 'unloadSent' }
  /** The page is shown again (a cancelled leave, the back-forward cache). */
  | { readonly type: 'shown' };

export type SyncEffect =
  /** (Re)arms the save's timer: `due` after `ms`. */
  | { readonly type: 'arm'; readonly ms: number }
  | { readonly type: 'disarm' }
  /** Queues a save (already counted in `saves`: end it with `saveEnded`). */
  | { readonly type: 'save' }
  /** Waits for what is queued. */
  | { readonly type: 'settle' }
  /** Queues a re-read of the file that failed (its back-off already counted); end it with `rereadEnded`. */
  | { readonly type: 'retryFile' }
  /** Queues a re-read of the file's changes; end it with `rereadEnded`. */
  | { readonly type: 'reread' }
  | { readonly type: 'clearSaveError' }
  /** Writes what waits without waiting for the answer; `unloadSent` when something was sent. */
  | { readonly type: 'writeOnUnload' };

export interface Step {
  readonly control: SyncControl;
  readonly effects: readonly SyncEffect[];
}

export const INITIAL_CONTROL: SyncControl = {
  pending: null,
  saves: 0,
  reading: false,
  readFailures: 0,
  ticksToSkip: 0,
  unloaded: false,
};

/** Re-reads that failed in a row wait 0, 1, 3, then 7 ticks before the next read. */
const MAX_TICKS_BETWEEN_FAILED_READS = 8;

export function phaseOf(control: SyncControl): SyncPhase {
  if (control.unloaded) return 'unloaded';
  if (control.saves > 0) return 'saving';
  if (control.pending !== null) return 'waiting';
  if (control.reading) return 'reading';
  if (control.ticksToSkip > 0) return 'backingOff';
  return 'idle';
}

const nothing = (control: SyncControl): Step => ({ control, effects: [] });

export function step(control: SyncControl, event: SyncEvent): Step {
  switch (event.type) {
    case 'changed': {
      // A change after an unload that did not happen is written again on the next unload.
      const since = control.pending?.since ?? event.now;
      const delay = event.delayMs ?? SAVE_DELAY_MS;
      // A keeper given a delay longer than the longest keeps it whole.
      const longest = Math.max(SAVE_MAX_DELAY_MS, delay);
      const due = Math.max(event.now, Math.min(event.now + delay, since + longest));
      return {
        control: { ...control, pending: { since, due }, unloaded: false },
        effects: [{ type: 'arm', ms: due - event.now }],
      };
    }
    case 'due':
      return {
        control: { ...control, pending: null, saves: control.saves + 1 },
        effects: [{ type: 'save' }],
      };
    case 'save':
      return { control: { ...control, saves: control.saves + 1 }, effects: [{ type: 'save' }] };
    case 'saveEnded':
      return nothing({ ...control, saves: Math.max(0, control.saves - 1) });
    case 'flush': {
      const disarm: SyncEffect[] = control.pending === null ? [] : [{ type: 'disarm' }];
      const cleared = { ...control, pending: null };
      if (!event.unsaved) return { control: cleared, effects: [...disarm, { type: 'settle' }] };
      return { control: { ...cleared, saves: control.saves + 1 }, effects: [...disarm, { type: 'save' }] };
    }
    case 'tick': {
      if (!event.ready || control.reading) return nothing(control);
      // A file that failed is tried again even while saves wait: they cannot write before.
      if (!event.fileFailed && (control.pending !== null || control.saves > 0)) return nothing(control);
      if (control.ticksToSkip > 0) return nothing({ ...control, ticksToSkip: control.ticksToSkip - 1 });
      return {
        control: { ...control, reading: true },
        effects: [{ type: event.fileFailed ? 'retryFile' : 'reread' }],
      };
    }
    case 'readOutcome': {
      if (event.ok) return nothing({ ...control, readFailures: 0, ticksToSkip: 0 });
      const readFailures = control.readFailures + 1;
      const ticksToSkip = Math.min(2 ** (readFailures - 1), MAX_TICKS_BETWEEN_FAILED_READS) - 1;
      return nothing({ ...control, readFailures, ticksToSkip });
    }
    case 'rereadEnded': {
      const ended = { ...control, reading: false };
      if (!event.takenOver) return nothing(ended);
      // Changes not yet in the file (a failed write): try again, unless a save is on its way.
      if (event.unsaved) {
        if (control.pending !== null || control.saves > 0) return nothing(ended);
        return { control: { ...ended, saves: control.saves + 1 }, effects: [{ type: 'save' }] };
      }
      return { control: ended, effects: [{ type: 'clearSaveError' }] };
    }
    case 'unload': {
      if (control.unloaded || !event.ready) return nothing(control);
      const disarm: SyncEffect[] = control.pending === null ? [] : [{ type: 'disarm' }];
      return { control: { ...control, pending: null }, effects: [...disarm, { type: 'writeOnUnload' }] };
    }
    case 'unloadSent':
      return nothing({ ...control, unloaded: true });
    case 'shown':
      return nothing({ ...control, unloaded: false });
  }
}

/**
 * Where the follower of the data file (the wait on the host for the file to
 * change) stands before it waits again:
 * - notLoaded: no document yet, or the file failed: the ticks alone look at it;
 * - waitFailed: the host could not wait, `failures` times in a row;
 * - rereadLetPass: the file changed, but the re-read was let pass (a save
 *   waits or runs, or failed reads back off), so the version is the same;
 * - followed: the file's change was taken over.
 */
export type FollowSituation =
  | { readonly type: 'notLoaded' }
  | { readonly type: 'waitFailed'; readonly failures: number }
  | { readonly type: 'rereadLetPass' }
  | { readonly type: 'followed' };

/** After a re-read that was let pass, how long the follower waits before it waits on the file again. */
export const FOLLOW_RETRY_MS = 250;

/** The longest pause after waits on the host that failed in a row. */
export const FOLLOW_MAX_BACKOFF_MS = 60_000;

/** How long the follower pauses before it waits on the file again (0: at once). */
export function followPause(control: SyncControl, situation: FollowSituation): number {
  switch (situation.type) {
    case 'notLoaded':
      return REFRESH_INTERVAL_MS;
    case 'waitFailed':
      return Math.min(REFRESH_INTERVAL_MS * 2 ** situation.failures, FOLLOW_MAX_BACKOFF_MS);
    case 'rereadLetPass':
      // Waiting again on the same version would end at once: the save takes
      // the change over, or a later tick does (later still while reads fail).
      return control.readFailures > 0 ? REFRESH_INTERVAL_MS : FOLLOW_RETRY_MS;
    case 'followed':
      return 0;
  }
}
