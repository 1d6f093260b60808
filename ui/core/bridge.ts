// The page side of the desktop host's command bridge (window.merkaboHost).
//
// Two ways lead to the host, and the host says which one each command takes
// (GET merkabo://app/.host/commands), so the two sides never disagree:
// - "message": the script message handler `merkaboInvoke`, with the arguments
//   and the result as JSON text (object key order does not survive the
//   conversion of a page object, so text it is);
// - "request": a POST to merkabo://app/.host/invoke/<name>, for the commands
//   that move a document or a file's content. That argument travels as the raw
//   body (a text as UTF-8, bytes as they are), the other arguments as
//   percent-encoded JSON in the "X-Merkabo-Arguments" header; a bulk result
//   comes back as the raw body too, the rest of an object result in headers.
//   Nothing is JSON text inside JSON, and byte arrays are never JSON numbers.
//   A command that reads its body only once it runs (a file saved where the
//   user chooses) gets it apart: the call goes without it, naming an id in
//   "X-Merkabo-Body-Id"; GET merkabo://app/.host/body-wanted/<id> answers 200
//   once the command is about to read it (204: it never will), and only then
//   does the body go, in parts POSTed to merkabo://app/.host/body/<id> one
//   after the other, the last with "X-Merkabo-Body-Last: 1" (each answered
//   200 once read, 204 when no longer wanted). The window takes a request's
//   body in on its main loop, and the page copies it on its own: a large
//   backup in one piece held the "Guardar como" dialog back for 350 ms and
//   the page for 70 ms.

/** How a call wants its answer. */
export interface InvokeOptions {
  /** A text result as its UTF-8 bytes, never decoded on the page. */
  bytes?: boolean;
  /**
   * With `bytes`: a large result may come as its gzip form (the bytes then
   * start 1f 8b), for a reader that inflates it off the page. The host hands
   * an answer to the page in small pieces that its main thread takes in one
   * by one; compressed, a large file is far fewer.
   */
  gzip?: boolean;
}

/** Calls one host command; resolves with its result, rejects with its failure text. */
export type BridgeInvoke = (name: string, args?: Record<string, unknown>, options?: InvokeOptions) => Promise<unknown>;

export interface HostBridge {
  invoke: BridgeInvoke;
  /** Sets the web view's zoom factor. */
  setZoom(factor: number): Promise<void>;
  /** Closes the window at once, without asking the page again. */
  closeWindow(): Promise<void>;
}

/** How the page reaches one command. */
export interface CommandTransport {
  transport: 'message' | 'request';
  /** The argument that travels as the raw body of the request. */
  bulk?: string;
  /** That argument is bytes (not a text). */
  binary?: boolean;
  /** That argument may follow the call in a request of its own. */
  bodyApart?: boolean;
}

export type TransportTable = ReadonlyMap<string, CommandTransport>;

export const TRANSPORTS_URL = 'merkabo://app/.host/commands';
export const INVOKE_URL = 'merkabo://app/.host/invoke/';
export const ARGUMENTS_HEADER = 'X-Merkabo-Arguments';
export const RESULT_HEADER = 'X-Merkabo-Result';
export const MEMBER_HEADER = 'X-Merkabo-Member';
export const OBJECT_HEADER = 'X-Merkabo-Object';
/** The byte length of a body of bytes: the host makes room for it at once (the request reaches it without its own length). */
export const LENGTH_HEADER = 'X-Merkabo-Length';
/** "gzip": asked by a call whose bulk answer may come compressed, told by an answer that does. */
export const ENCODING_HEADER = 'X-Merkabo-Encoding';
/** The id of a body that follows the call in a request of its own, to BODY_URL + id. */
export const BODY_ID_HEADER = 'X-Merkabo-Body-Id';
export const BODY_URL = 'merkabo://app/.host/body/';
/** Answered 200 when the call wants its body now, 204 when it never will. */
export const BODY_WANTED_URL = 'merkabo://app/.host/body-wanted/';
/** "1" on the last part of a body sent apart. */
export const BODY_LAST_HEADER = 'X-Merkabo-Body-Last';
/** The largest part a body sent apart goes in (a copy of it holds the page up about 3 ms per MiB). */
export const BODY_PART_BYTES = 1 << 20;

/** A body cut into the parts it is sent in (at least one, empty for an empty body). */
export function bodyParts(body: string | Uint8Array, size = BODY_PART_BYTES): Uint8Array[] {
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const parts: Uint8Array[] = [];
  for (let start = 0; start < bytes.byteLength; start += size) parts.push(bytes.subarray(start, start + size));
  return parts.length > 0 ? parts : [bytes];
}

const UNEXPECTED = 'Respuesta inesperada del programa.';

/** The host's table of transports, decoded; entries that make no sense are left out (they go by message). */
export function decodeTransports(value: unknown): TransportTable {
  const table = new Map<string, CommandTransport>();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return table;
  for (const [name, entry] of Object.entries(value as Record<string, unknown>)) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { transport, bulk, binary, bodyApart } = entry as Record<string, unknown>;
    if (transport !== 'message' && transport !== 'request') continue;
    const decoded: CommandTransport = { transport };
    if (typeof bulk === 'string' && bulk !== '') {
      decoded.bulk = bulk;
      decoded.binary = binary === true;
      if (bodyApart === true && transport === 'request') decoded.bodyApart = true;
    }
    table.set(name, decoded);
  }
  return table;
}

function isByteList(value: readonly unknown[]): boolean {
  for (const item of value) {
    if (typeof item !== 'number' || !Number.isInteger(item) || item < 0 || item > 255) return false;
  }
  return true;
}

/** The raw body a bulk argument travels as, or null when it stays in the JSON (empty, or not a text or bytes). */
export function bulkBody(value: unknown, binary: boolean): string | Uint8Array | null {
  if (typeof value === 'string') return value.length > 0 ? value : null;
  if (value instanceof Uint8Array) return value.byteLength > 0 ? value : null;
  if (ArrayBuffer.isView(value)) {
    return value.byteLength > 0 ? new Uint8Array(value.buffer, value.byteOffset, value.byteLength) : null;
  }
  if (value instanceof ArrayBuffer) return value.byteLength > 0 ? new Uint8Array(value) : null;
  // The array-of-numbers form: sent as bytes when it is one, otherwise left
  // for the host to refuse with its own text.
  if (binary && Array.isArray(value) && value.length > 0 && isByteList(value)) return Uint8Array.from(value);
  return null;
}

/** Splits a call's arguments into the JSON part and the raw body. */
export function splitArguments(
  args: Record<string, unknown>,
  transport: CommandTransport,
): { json: Record<string, unknown>; body: string | Uint8Array | null } {
  if (!transport.bulk || !(transport.bulk in args)) return { json: args, body: null };
  const body = bulkBody(args[transport.bulk], transport.binary === true);
  if (body === null) return { json: args, body: null };
  const json = { ...args };
  delete json[transport.bulk];
  return { json, body };
}

/** JSON text of arguments; bytes written as arrays of numbers (the form every command accepts). */
export function argumentsText(args: Record<string, unknown>): string {
  return JSON.stringify(args, (_key, value: unknown) =>
    ArrayBuffer.isView(value) ? Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) : value,
  );
}

/** An id for a body sent apart: 128 random bits as hex. */
export function bodyId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function textOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** What the bridge needs from the web view. */
export interface BridgeChannels {
  invokeHandler: ReplyHandler;
  zoomHandler?: ReplyHandler;
  closeHandler?: ReplyHandler;
  fetch: typeof fetch;
}

async function readReply(reply: Response, options: InvokeOptions): Promise<unknown> {
  if (!reply.ok) throw await reply.text();
  const kind = reply.headers.get(RESULT_HEADER);
  if (kind === 'text') return options.bytes ? new Uint8Array(await reply.arrayBuffer()) : reply.text();
  if (kind === 'member') {
    const member = reply.headers.get(MEMBER_HEADER);
    const object: unknown = JSON.parse(decodeURIComponent(reply.headers.get(OBJECT_HEADER) ?? ''));
    if (!member || typeof object !== 'object' || object === null || Array.isArray(object)) throw UNEXPECTED;
    return { ...(object as Record<string, unknown>), [member]: await reply.text() };
  }
  return JSON.parse(await reply.text());
}

export function createHostBridge(channels: BridgeChannels): HostBridge {
  let table: Promise<TransportTable> | null = null;
  // Asked once; should the question fail, every command goes by message,
  // which carries all of them (only more slowly for the bulky ones).
  const transports = (): Promise<TransportTable> => {
    table ??= channels
      .fetch(TRANSPORTS_URL)
      .then((reply) => (reply.ok ? reply.json() : null))
      .then(decodeTransports, () => decodeTransports(null));
    return table;
  };

  const viaMessage = async (name: string, args: Record<string, unknown>, options: InvokeOptions): Promise<unknown> => {
    let reply: unknown;
    try {
      reply = await channels.invokeHandler.postMessage({ name, args: argumentsText(args) });
    } catch (error) {
      throw textOf(error);
    }
    if (typeof reply !== 'string') throw UNEXPECTED;
    const result: unknown = JSON.parse(reply);
    return options.bytes && typeof result === 'string' ? new TextEncoder().encode(result) : result;
  };

  // The body of a call that went ahead without it, once the call wants it,
  // a part at a time. These answers say nothing the call's does not: a body
  // that cannot be sent fails the call's reading of it, with the host's own text.
  const sendWhenWanted = async (id: string, body: string | Uint8Array): Promise<void> => {
    try {
      const wanted = await channels.fetch(BODY_WANTED_URL + id);
      if (wanted.status !== 200) return;
      const parts = bodyParts(body);
      for (let i = 0; i < parts.length; i++) {
        const last = i === parts.length - 1;
        const sent = await channels.fetch(BODY_URL + id, {
          method: 'POST',
          headers: last ? { [BODY_LAST_HEADER]: '1' } : {},
          body: parts[i] as BodyInit,
        });
        if (sent.status !== 200) return;
      }
    } catch {
      // Told by the call.
    }
  };

  const viaRequest = async (
    name: string,
    args: Record<string, unknown>,
    transport: CommandTransport,
    options: InvokeOptions,
  ): Promise<unknown> => {
    const { json, body } = splitArguments(args, transport);
    const apart = transport.bodyApart === true && body !== null ? bodyId() : null;
    let reply: Response;
    try {
      const call = channels.fetch(INVOKE_URL + encodeURIComponent(name), {
        method: 'POST',
        headers: {
          [ARGUMENTS_HEADER]: encodeURIComponent(argumentsText(json)),
          ...(body instanceof Uint8Array ? { [LENGTH_HEADER]: String(body.byteLength) } : {}),
          ...(options.bytes && options.gzip && typeof DecompressionStream === 'function' ? { [ENCODING_HEADER]: 'gzip' } : {}),
          ...(apart !== null ? { [BODY_ID_HEADER]: apart } : {}),
        },
        body: apart !== null ? null : (body as BodyInit | null),
      });
      if (apart !== null && body !== null) void sendWhenWanted(apart, body);
      reply = await call;
    } catch (error) {
      throw textOf(error);
    }
    return readReply(reply, options);
  };

  const invoke: BridgeInvoke = async (name, args, options = {}) => {
    const command = String(name);
    const all = args ?? {};
    const transport = (await transports()).get(command);
    return transport?.transport === 'request'
      ? viaRequest(command, all, transport, options)
      : viaMessage(command, all, options);
  };

  const setZoom = async (factor: number): Promise<void> => {
    if (!channels.zoomHandler) return;
    try {
      await channels.zoomHandler.postMessage(Number(factor));
    } catch (error) {
      throw textOf(error);
    }
  };

  const closeWindow = async (): Promise<void> => {
    if (!channels.closeHandler) return;
    try {
      await channels.closeHandler.postMessage(null);
    } catch (error) {
      throw textOf(error);
    }
  };

  return Object.freeze({ invoke, setZoom, closeWindow });
}

interface WebKitScope {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  merkaboHost?: unknown;
  fetch?: typeof fetch;
}

/**
 * Inside the desktop host's web view: puts the bridge on the page as
 * `merkaboHost` (unless one is there already) and returns it; elsewhere null.
 */
export function installHostBridge(scope: object = globalThis): HostBridge | null {
  const page = scope as WebKitScope;
  const present = page.merkaboHost as HostBridge | undefined;
  if (present && typeof present === 'object' && typeof present.invoke === 'function') return present;
  const handlers = page.webkit?.messageHandlers;
  const invokeHandler = handlers?.merkaboInvoke;
  if (!invokeHandler || typeof page.fetch !== 'function') return null;
  const bridge = createHostBridge({
    invokeHandler,
    zoomHandler: handlers?.merkaboZoom,
    closeHandler: handlers?.merkaboClose,
    fetch: page.fetch.bind(scope),
  });
  Object.defineProperty(scope, 'merkaboHost', {
    value: bridge,
    configurable: false,
    enumerable: false,
    writable: false,
  });
  return bridge;
}
