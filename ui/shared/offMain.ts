// Heavy document work (a PDF, a CSV, a backup) away from the page's main
// thread, so that the window keeps drawing and answering while it runs.
//
// A job is built from a header and a stream of items: the page hands the items
// over in small slices, giving the page a turn between slices (a slice is
// copied into the worker in a few milliseconds, where handing a whole shop
// over at once would hold the page for hundreds), and the worker answers with
// the file's bytes, moved back without a copy. Where no worker can be started
// (or it fails to load), the same job runs on the page, slice by slice, and
// only its final step holds the page.
//
// A reading job goes the other way: the page moves a file's bytes over
// without a copy, the worker reads them (a backup decoded, parsed and
// checked) and answers with its items in slices, each one a message of its
// own, so the page takes them in between frames.

/** Builds one file: fed items in order, then asked for the file (bytes, or a text). */
export interface JobBuilder<Item, Output extends Uint8Array | string = Uint8Array> {
  add(items: Item[]): void;
  finish(): Output;
}

/** Makes a builder from a job's header; one entry per job name. */
export type JobTable = Record<string, (header: never) => JobBuilder<never, Uint8Array | string>>;

/** Reads a file's bytes into items (it throws its refusal); one entry per reading job. */
export type ReaderTable = Record<string, (bytes: Uint8Array) => Iterable<unknown>>;

type ToWorker =
  | { kind: 'begin'; job: string; header: unknown }
  | { kind: 'add'; items: unknown[] }
  | { kind: 'finish' }
  | { kind: 'open'; job: string }
  | { kind: 'read'; bytes: Uint8Array; sliceSize: number };

type FromWorker =
  | { kind: 'ready' }
  | { kind: 'done'; bytes: Uint8Array | string }
  | { kind: 'items'; items: unknown[] }
  /** A piece of a long text result, before its 'done' (which carries the last piece). */
  | { kind: 'text'; part: string }
  | { kind: 'failed'; message: string };

/**
 * A text result goes back in pieces of this many characters: the page takes
 * each in a few milliseconds, where one copy of a large shop's text would
 * hold it for over a hundred.
 */
const TEXT_PIECE = 1 << 20;

export interface JobProgress {
  /** Items handed over so far. */
  done: number;
  /** Every item, when known in advance. */
  total: number | null;
}

export interface RunJobOptions<Item> {
  job: string;
  header: unknown;
  items: Iterable<Item> | AsyncIterable<Item>;
  /** Starts the worker that serves `table` (`new Worker(new URL(...), { type: 'module' })` at the call site). */
  startWorker: (() => Worker) | null;
  /** The same table, for running on the page when no worker can. */
  table: JobTable;
  total?: number;
  /** Items per slice; a slice should cost the page only a few milliseconds. */
  sliceSize?: number;
  onProgress?: (progress: JobProgress) => void;
}

/** Gives the page a turn: input, timers and a frame can run before the next step. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Items in slices of `size`, from a list or a generator, synchronous or not. */
async function* slices<Item>(items: Iterable<Item> | AsyncIterable<Item>, size: number): AsyncGenerator<Item[]> {
  let slice: Item[] = [];
  for await (const item of items) {
    slice.push(item);
    if (slice.length >= size) {
      yield slice;
      slice = [];
    }
  }
  if (slice.length > 0) yield slice;
}

class WorkerFailed extends Error {}

/** A started worker and the replies it sends, one awaited at a time. */
class WorkerChannel {
  private readonly waiting: ((reply: FromWorker | WorkerFailed) => void)[] = [];
  private readonly queued: (FromWorker | WorkerFailed)[] = [];

  constructor(private readonly worker: Worker) {
    worker.onmessage = (event: MessageEvent<FromWorker>) => this.deliver(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      this.deliver(new WorkerFailed(event.message || 'worker'));
    };
    worker.onmessageerror = () => this.deliver(new WorkerFailed('message'));
  }

  private deliver(reply: FromWorker | WorkerFailed) {
    const next = this.waiting.shift();
    if (next) next(reply);
    else this.queued.push(reply);
  }

  send(message: ToWorker, transfer: Transferable[] = []) {
    this.worker.postMessage(message, transfer);
  }

  next(): Promise<FromWorker | WorkerFailed> {
    const queued = this.queued.shift();
    if (queued) return Promise.resolve(queued);
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  close() {
    this.worker.terminate();
  }
}

/**
 * Runs a job and gives its bytes. The items are read once: when the worker
 * fails after taking some, the page finishes the job with those already read
 * and the rest, so a generator's work (a photo prepared) is not done twice.
 */
export async function runJob<Item, Output extends Uint8Array | string = Uint8Array>(options: RunJobOptions<Item>): Promise<Output> {
  const { job, header, table, onProgress } = options;
  const total = options.total ?? null;
  const sliceSize = Math.max(1, options.sliceSize ?? 500);
  const read: Item[][] = [];
  let done = 0;

  let channel: WorkerChannel | null = null;
  if (options.startWorker && typeof Worker !== 'undefined') {
    try {
      channel = new WorkerChannel(options.startWorker());
      channel.send({ kind: 'begin', job, header });
      // A worker that cannot load says so here, before any item is read.
      const first = await channel.next();
      if (first instanceof WorkerFailed || first.kind !== 'ready') throw first instanceof Error ? first : new WorkerFailed('start');
    } catch {
      channel?.close();
      channel = null;
    }
  }

  const source = slices(options.items, sliceSize);
  if (channel) {
    try {
      for await (const slice of source) {
        read.push(slice);
        channel.send({ kind: 'add', items: slice });
        done += slice.length;
        onProgress?.({ done, total });
        await yieldToPage();
      }
      channel.send({ kind: 'finish' });
      let text = '';
      for (;;) {
        const reply = await channel.next();
        if (reply instanceof WorkerFailed) throw reply;
        if (reply.kind === 'failed') throw new Error(reply.message);
        if (reply.kind === 'text') {
          // Joined as a rope: nothing is copied here.
          text += reply.part;
          continue;
        }
        if (reply.kind !== 'done') throw new WorkerFailed('reply');
        return (typeof reply.bytes === 'string' ? text + reply.bytes : reply.bytes) as Output;
      }
    } catch (reason) {
      // The job's own refusal is the answer; a worker that broke is replaced by the page.
      if (!(reason instanceof WorkerFailed)) throw reason;
    } finally {
      channel.close();
    }
  }

  const make = table[job] as ((header: unknown) => JobBuilder<Item, Output>) | undefined;
  if (!make) throw new Error(`Trabajo desconocido: ${job}`);
  const builder = make(header);
  for (const slice of read) {
    builder.add(slice);
    await yieldToPage();
  }
  for await (const slice of source) {
    builder.add(slice);
    done += slice.length;
    onProgress?.({ done, total });
    await yieldToPage();
  }
  return builder.finish();
}

export interface ReadJobOptions {
  job: string;
  /** Moved to the worker once it has started: the caller must not use them afterwards. */
  bytes: Uint8Array;
  startWorker: (() => Worker) | null;
  /** The same table, for reading on the page when no worker can start. */
  readers: ReaderTable;
  /** Items per message; taking one in should cost the page only a few milliseconds. */
  sliceSize?: number;
}

/**
 * Reads a file's bytes into its items on a worker, which answers them a slice
 * per message. The reader's refusal is thrown with its message. Where no
 * worker starts, the page reads them itself (in one piece).
 */
export async function readJob<Item>(options: ReadJobOptions): Promise<Item[]> {
  const { job, bytes, readers } = options;
  const sliceSize = Math.max(1, options.sliceSize ?? 500);
  let channel: WorkerChannel | null = null;
  if (options.startWorker && typeof Worker !== 'undefined') {
    try {
      channel = new WorkerChannel(options.startWorker());
      channel.send({ kind: 'open', job });
      const first = await channel.next();
      if (first instanceof WorkerFailed) throw first;
      if (first.kind === 'failed') throw new Error(first.message);
      if (first.kind !== 'ready') throw new WorkerFailed('start');
    } catch (reason) {
      channel?.close();
      channel = null;
      if (!(reason instanceof WorkerFailed)) throw reason;
    }
  }
  if (channel) {
    try {
      // From here the bytes are the worker's.
      channel.send({ kind: 'read', bytes, sliceSize }, [bytes.buffer]);
      const items: Item[] = [];
      for (;;) {
        const reply = await channel.next();
        if (reply instanceof WorkerFailed) throw new Error('No se pudo leer el archivo.');
        if (reply.kind === 'failed') throw new Error(reply.message);
        if (reply.kind === 'done') return items;
        if (reply.kind !== 'items') throw new Error('No se pudo leer el archivo.');
        for (const item of reply.items) items.push(item as Item);
      }
    } finally {
      channel.close();
    }
  }
  if (!Object.hasOwn(readers, job)) throw new Error(`Trabajo desconocido: ${job}`);
  return [...readers[job](await inflatedIfGzip(bytes))] as Item[];
}

/**
 * Bytes as they were before gzip, when they are gzip (they start 1f 8b, which
 * no JSON or CSV text does); other bytes as they are. Throws "No se pudo leer
 * el archivo." for a damaged gzip.
 */
export async function inflatedIfGzip(bytes: Uint8Array): Promise<Uint8Array> {
  if (bytes.length < 2 || bytes[0] !== 0x1f || bytes[1] !== 0x8b) return bytes;
  try {
    const inflated = new Blob([bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(inflated).arrayBuffer());
  } catch {
    throw new Error('No se pudo leer el archivo.');
  }
}

/** What the worker's side needs of its global scope. */
interface WorkerScope {
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  postMessage(message: FromWorker, transfer: Transferable[]): void;
}

function failureText(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message ? reason.message : fallback;
}

/** The worker's side: serves one job at a time from `table` and `readers`. Call it in the worker's module. */
export function serveJobs(
  table: JobTable,
  readers: ReaderTable = {},
  scope: WorkerScope = globalThis as unknown as WorkerScope,
): void {
  let builder: JobBuilder<unknown, Uint8Array | string> | null = null;
  let reader: ReaderTable[string] | null = null;
  let failure: string | null = null;
  const post = (message: FromWorker, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
  scope.onmessage = (event: MessageEvent<ToWorker>) => {
    const message = event.data;
    if (message.kind === 'open') {
      reader = Object.hasOwn(readers, message.job) ? readers[message.job] : null;
      post(reader ? { kind: 'ready' } : { kind: 'failed', message: `Trabajo desconocido: ${message.job}` });
      return;
    }
    if (message.kind === 'read') {
      const read = reader;
      reader = null;
      void (async () => {
        try {
          if (!read) throw new Error('Trabajo no iniciado.');
          let slice: unknown[] = [];
          for (const item of read(await inflatedIfGzip(message.bytes))) {
            slice.push(item);
            if (slice.length >= message.sliceSize) {
              post({ kind: 'items', items: slice });
              slice = [];
            }
          }
          if (slice.length > 0) post({ kind: 'items', items: slice });
          post({ kind: 'done', bytes: new Uint8Array() });
        } catch (reason) {
          post({ kind: 'failed', message: failureText(reason, 'No se pudo leer el archivo.') });
        }
      })();
      return;
    }
    try {
      if (message.kind === 'begin') {
        const make = table[message.job] as ((header: unknown) => JobBuilder<unknown, Uint8Array | string>) | undefined;
        if (!make) throw new Error(`Trabajo desconocido: ${message.job}`);
        builder = make(message.header);
        failure = null;
        post({ kind: 'ready' });
      } else if (message.kind === 'add') {
        if (failure === null) builder?.add(message.items);
      } else if (message.kind === 'finish') {
        if (failure !== null) throw new Error(failure);
        if (!builder) throw new Error('Trabajo no iniciado.');
        const bytes = builder.finish();
        builder = null;
        if (typeof bytes === 'string') {
          // A text is copied: in pieces, so that the page takes each one quickly.
          let at = 0;
          for (; bytes.length - at > TEXT_PIECE; at += TEXT_PIECE) post({ kind: 'text', part: bytes.slice(at, at + TEXT_PIECE) });
          post({ kind: 'done', bytes: bytes.slice(at) });
        } else {
          // Bytes are moved back without a copy.
          post({ kind: 'done', bytes }, [bytes.buffer]);
        }
      }
    } catch (reason) {
      // An item refused is reported once the page asks for the result.
      const text = failureText(reason, 'No se pudo generar el archivo.');
      if (message.kind === 'finish' || message.kind === 'begin') post({ kind: 'failed', message: text });
      else failure = text;
    }
  };
}
