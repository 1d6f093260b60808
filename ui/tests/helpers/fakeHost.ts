import type { HostInvoke } from '../../core';

const APP_KEY = 'Merkabo VIZ Rari';

export interface HostCall {
  name: string;
  args: Record<string, unknown>;
}

/**
 * An in-memory stand-in for the host's document commands that behaves like
 * the real store: every write gives the file a new revision, a conditional
 * write happens only while the file is still at the caller's base revision,
 * blank text reads as null, and the other writer (the mobile server) changes
 * the file in one exclusive read-change-write.
 */
export class FakeHost {
  text: string | null = null;
  /** data.journal.json: the changes the page could not write. */
  journal: string | null = null;
  revision: string | null = null;
  readonly calls: HostCall[] = [];
  /** When set, the next calls of that command fail with this text. */
  failures = new Map<string, string>();
  /**
   * When set, the next re-read that finds the file moved is told these
   * changes (as the real host computes them) instead of reading it whole.
   */
  toldChanges: unknown = null;
  /** When set, calls wait for this promise before they answer (a slow disk or a held lock). */
  gate: Promise<void> | null = null;
  private generation = 0;
  /** wait_data_file_change calls still waiting for the next write. */
  private waits: ((changed: boolean) => void)[] = [];

  constructor(initialText: string | null = null) {
    if (initialText !== null) this.store(initialText);
  }

  private store(text: string): string {
    this.text = text;
    this.generation += 1;
    this.revision = `rev-${this.generation}`;
    const woken = this.waits;
    this.waits = [];
    for (const wake of woken) wake(true);
    return this.revision;
  }

  private stored(): string | null {
    return this.text !== null && this.text.trim() !== '' ? this.text : null;
  }

  writes(): HostCall[] {
    return this.calls.filter((c) => c.name === 'write_db' || c.name === 'write_db_if_revision');
  }

  readonly invoke: HostInvoke = async (name, args) => {
    this.calls.push({ name, args });
    if (this.gate) await this.gate;
    const failure = this.failures.get(name);
    if (failure !== undefined) throw failure;
    if (args.appKey !== APP_KEY) throw `Nombre de carpeta de datos no válido: ${JSON.stringify(args.appKey)}`;
    switch (name) {
      case 'read_db':
        return this.stored();
      case 'write_db':
        if (typeof args.data !== 'string') throw 'Falta el argumento «data» del comando write_db';
        this.store(args.data);
        return `/programdata/${APP_KEY}/data.json`;
      case 'read_db_revision': {
        const known = args.knownRevision;
        if (typeof known === 'string' && known === this.revision) {
          return { revision: this.revision, unchanged: true, data: null };
        }
        return { revision: this.revision, unchanged: false, data: this.stored() };
      }
      case 'write_db_if_revision': {
        if (!('baseRevision' in args)) throw 'Falta el argumento «baseRevision» del comando write_db_if_revision';
        if (typeof args.data !== 'string') throw 'Falta el argumento «data» del comando write_db_if_revision';
        if ((args.baseRevision ?? null) !== this.revision) {
          return { written: false, path: null, revision: this.revision, data: this.stored() };
        }
        const revision = this.store(args.data);
        return { written: true, path: `/programdata/${APP_KEY}/data.json`, revision, data: null };
      }
      case 'read_db_users': {
        const stored = this.stored();
        let users: unknown = null;
        try {
          const value: unknown = stored === null ? null : JSON.parse(stored);
          if (typeof value === 'object' && value !== null && Array.isArray((value as { users?: unknown }).users)) {
            users = (value as { users: unknown[] }).users;
          }
        } catch {
          // not a document: no users, as the host answers
        }
        return { revision: this.revision, users };
      }
      case 'read_db_changes':
        // Told as changes only when a test sets them: otherwise the page reads the whole file.
        if (typeof args.baseRevision !== 'string') throw 'Falta el argumento «baseRevision» del comando read_db_changes';
        if (args.baseRevision === this.revision) return { revision: this.revision, unchanged: true, changes: null };
        {
          const changes = this.toldChanges;
          this.toldChanges = null;
          return { revision: this.revision, unchanged: false, changes };
        }
      case 'apply_db_changes':
        // This stand-in never applies a save of the changes only: the page
        // then saves the whole document, the path these tests cover. The real
        // host's form is tested against the real program.
        if (!('baseRevision' in args)) throw 'Falta el argumento «baseRevision» del comando apply_db_changes';
        return { applied: false, moved: false, revision: this.revision, reason: 'no se aplican cambios sueltos' };
      case 'wait_data_file_change': {
        // As the real host: at once when the file is already at another
        // revision, at the next write, or unchanged after the limit.
        if ((args.revision ?? null) !== this.revision) return { changed: true, revision: this.revision };
        const limit = typeof args.limitMs === 'number' ? args.limitMs : 60_000;
        const changed = await new Promise<boolean>((resolve) => {
          const wake = (moved: boolean) => {
            clearTimeout(timer);
            this.waits = this.waits.filter((other) => other !== wake);
            resolve(moved);
          };
          const timer = setTimeout(() => wake(false), limit);
          this.waits.push(wake);
        });
        return { changed, revision: this.revision };
      }
      case 'read_journal':
        return this.journal;
      case 'write_journal':
        if (typeof args.data !== 'string') throw 'Falta el argumento «data» del comando write_journal';
        this.journal = args.data;
        return `/programdata/${APP_KEY}/data.journal.json`;
      case 'clear_journal':
        this.journal = null;
        return null;
      default:
        throw `Comando desconocido: ${name}`;
    }
  };

  /** Another writer replaces the file with this text (a new revision). */
  replaceText(text: string): void {
    this.store(text);
  }

  /** The stored document, parsed. */
  document(): Record<string, unknown> {
    return JSON.parse(this.text ?? 'null');
  }

  /** The mobile server's way: read, change and write the whole document in one step. */
  serverChange(change: (document: Record<string, unknown>) => void): void {
    const document = this.text && this.text.trim() !== '' ? JSON.parse(this.text) : minimalDocument();
    change(document);
    this.store(JSON.stringify(sortKeys(document)));
  }
}

export function minimalDocument(): Record<string, unknown> {
  return { products: [], categories: [], movements: [], sales: [], cashSessions: [], settings: {}, users: [], roles: [] };
}

/** The server writes every object with its keys in ascending order. */
export function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    return Object.fromEntries(
      Object.keys(value as object)
        .sort()
        .map((key) => [key, sortKeys((value as Record<string, unknown>)[key])]),
    );
  }
  return value;
}
