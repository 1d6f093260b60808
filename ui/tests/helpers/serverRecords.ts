// Records the mobile server writes into the document, made by the server's
// own route code (the tool merkabo-server-records, built with the program),
// for tests that play a phone's part against the desktop store. Nothing here
// copies the server's rules: a change to what the server writes reaches
// these tests as it reaches a shop.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { repoRoot } from './paths';

type Doc = Record<string, unknown>;
type Rec = Record<string, unknown>;

export interface PhoneRequest {
  path: '/api/sales' | '/api/movements' | '/api/products';
  body: Rec;
}

export interface PhoneReply {
  status: number;
  body: Rec;
}

/** Where the tool is: MERKABO_SERVER_RECORDS, or the build folder beside ui/. */
export function serverRecordsTool(): string {
  return process.env.MERKABO_SERVER_RECORDS ?? resolve(repoRoot, 'build/tests/merkabo-server-records');
}

/**
 * The requests of a signed-in phone (a user "user-phone" holding every
 * permission), answered by the server's routes in order over the document
 * as a data file: the document the server wrote, and each reply.
 */
export function serverApply(document: Doc, requests: PhoneRequest[]): { document: Doc; replies: PhoneReply[] } {
  const tool = serverRecordsTool();
  if (!existsSync(tool)) throw new Error(`Falta ${tool}: compile el programa (cmake --build build)`);
  const output = execFileSync(tool, [], {
    input: JSON.stringify({ document, requests }),
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  return JSON.parse(output) as { document: Doc; replies: PhoneReply[] };
}

/** A time as the server writes one (UTC, offset +00:00). */
export function serverTimestamp(iso: string): string {
  return new Date(iso).toISOString().replace('Z', '+00:00');
}

/**
 * A phone sale, made by the server into the document (changed in place): lines
 * checked against the stock, stock lowered, one "salida" movement per line,
 * the sale appended and a cash total added to the open session. With `now`,
 * the records the sale added or changed carry that time instead of the
 * present (in the server's format), for tests that place a sale in a shift.
 * A refused sale throws the server's Spanish message.
 */
export function applyServerSale(
  document: Doc,
  items: { productId: string; qty: number }[],
  payment = 'efectivo',
  discount = 0,
  now?: string,
): Rec {
  const movementsBefore = Array.isArray(document.movements) ? document.movements.length : 0;
  const { document: written, replies } = serverApply(document, [
    { path: '/api/sales', body: { items, payment, discount } },
  ]);
  const reply = replies[0];
  if (reply.status !== 200) throw new Error(String(reply.body.error));
  const sales = written.sales as Rec[];
  const sale = sales[sales.length - 1];
  if (now !== undefined) {
    const stamp = serverTimestamp(now);
    sale.createdAt = stamp;
    for (const movement of (written.movements as Rec[]).slice(movementsBefore)) movement.createdAt = stamp;
    const sold = new Set(items.map((item) => item.productId));
    for (const product of written.products as Rec[]) if (sold.has(String(product.id))) product.updatedAt = stamp;
  }
  for (const key of Object.keys(document)) if (!(key in written)) delete document[key];
  Object.assign(document, written);
  return sale;
}
