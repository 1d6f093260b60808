// A phone as the server sees it, without a browser: signs in and sends the
// requests the phone app sends, over http or https, on one kept-alive
// connection. A request whose connection drops before the answer is sent again
// with the same request id, as the app does, so the server keeps it once.

import { Agent as HttpAgent, request as httpRequest } from 'node:http';
import { Agent as HttpsAgent, request as httpsRequest } from 'node:https';
import { until } from './waiting';

export interface Reply {
  status: number;
  body: Record<string, unknown>;
}

export class PhoneClient {
  private token = '';
  private readonly secure: boolean;
  // The server's certificate is its own, made on this computer: a test on
  // 127.0.0.1 takes it as it is.
  private readonly agent: HttpAgent | HttpsAgent;

  constructor(readonly origin: string) {
    this.secure = origin.startsWith('https:');
    this.agent = this.secure ? new HttpsAgent({ keepAlive: true, maxSockets: 1, rejectUnauthorized: false }) : new HttpAgent({ keepAlive: true, maxSockets: 1 });
  }

  /** Waits until the server answers its status (a window starts it after its page). */
  async waitUntilServing(timeoutMs = 30_000): Promise<void> {
    await until('el servidor para teléfonos', () => this.send('GET', '/api/status').then((r) => r.status === 200), timeoutMs);
  }

  async signIn(username: string, password: string): Promise<void> {
    const reply = await this.send('POST', '/api/auth/login', { username, password });
    if (reply.status !== 200 || typeof reply.body.token !== 'string') throw new Error(`inicio de sesión: ${reply.status} ${JSON.stringify(reply.body)}`);
    this.token = reply.body.token;
  }

  /** A change that must be kept once: sent again while the connection drops, with its request id. */
  async change(path: string, body: Record<string, unknown>): Promise<Reply> {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.send('POST', path, body);
      } catch (error) {
        if (attempt >= 5) throw error;
        await new Promise((r) => setTimeout(r, 100 * (attempt + 1)));
      }
    }
  }

  close(): void {
    this.agent.destroy();
  }

  send(method: string, path: string, body?: Record<string, unknown>): Promise<Reply> {
    const text = body === undefined ? undefined : JSON.stringify(body);
    const headers: Record<string, string | number> = {};
    if (text !== undefined) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = Buffer.byteLength(text);
    }
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const url = new URL(path, this.origin);
    const request = this.secure ? httpsRequest : httpRequest;
    return new Promise<Reply>((resolve, reject) => {
      const sent = request(url, { method, headers, agent: this.agent, timeout: 30_000 }, (response) => {
        const chunks: Buffer[] = [];
        response.on('data', (chunk: Buffer) => chunks.push(chunk));
        response.on('error', reject);
        response.on('end', () => {
          const raw = Buffer.concat(chunks).toString('utf8');
          try {
            resolve({ status: response.statusCode ?? 0, body: raw ? (JSON.parse(raw) as Record<string, unknown>) : {} });
          } catch {
            reject(new Error(`respuesta que no es JSON (${response.statusCode}): ${raw.slice(0, 200)}`));
          }
        });
      });
      sent.on('timeout', () => sent.destroy(new Error('sin respuesta en 30 s')));
      sent.on('error', reject);
      sent.end(text);
    });
  }
}
