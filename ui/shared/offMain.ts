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

/** Builds one file: fed items in order, then asked for the bytes. */
export interface JobBuilder<Item> {
  add(items: Item[]): void;
  finish(): Uint8Array;
}

/** Makes a builder from a job's header; one entry per job name. */
export type JobTable = Record<string, (header: never) => JobBuilder<never>>;

type ToWorker =
  | { kind: 'begin'; job: string; header: unknown }
  | { kind: 'add'; items: unknown[] }
  | { kind: 'finish' };

type FromWorker = { kind: 'ready' } | { kind: 'done'; bytes: Uint8Array } | { kind: 'failed'; message: string };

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

  send(message: ToWorker) {
    this.worker.postMessage(message);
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
export async function runJob<Item>(options: RunJobOptions<Item>): Promise<Uint8Array> {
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
      const reply = await channel.next();
      if (reply instanceof WorkerFailed) throw reply;
      if (reply.kind === 'failed') throw new Error(reply.message);
      if (reply.kind === 'done') return reply.bytes;
      throw new WorkerFailed('reply');
    } catch (reason) {
      // The job's own refusal is the answer; a worker that broke is replaced by the page.
      if (!(reason instanceof WorkerFailed)) throw reason;
    } finally {
      channel.close();
    }
  }

  const make = table[job] as ((header: unknown) => JobBuilder<Item>) | undefined;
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

/** What the worker's side needs of its global scope. */
interface WorkerScope {
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  postMessage(message: FromWorker, transfer: Transferable[]): void;
}

/** The worker's side: serves one job at a time from `table`. Call it in the worker's module. */
export function serveJobs(table: JobTable, scope: WorkerScope = globalThis as unknown as WorkerScope): void {
  let builder: JobBuilder<unknown> | null = null;
  let failure: string | null = null;
  const post = (message: FromWorker, transfer: Transferable[] = []) => scope.postMessage(message, transfer);
  scope.onmessage = (event: MessageEvent<ToWorker>) => {
    const message = event.data;
    try {
      if (message.kind === 'begin') {
        const make = table[message.job] as ((header: unknown) => JobBuilder<unknown>) | undefined;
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
        post({ kind: 'done', bytes }, [bytes.buffer]);
      }
    } catch (reason) {
      // An item refused is reported once the page asks for the result.
      const text = reason instanceof Error && reason.message ? reason.message : 'No se pudo generar el archivo.';
      if (message.kind === 'finish' || message.kind === 'begin') post({ kind: 'failed', message: text });
      else failure = text;
    }
  };
}
