import { spawn, type ChildProcess } from 'node:child_process';
import { hostBinary } from './paths';
import { until } from './waiting';
import { freePort } from './webdriver';
import { visibleWindows, windowGeometry, xdotool, type Rect } from './xInput';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

/**
 * The real desktop program as a shopkeeper starts it (no WebDriver
 * automation, so the web view's print requests reach the host and GTK's print
 * dialog), under the test's X display. The test looks at the page through
 * WebKit's remote inspector and acts only through real input (xdotool), as a
 * user at the screen would.
 */
export class UserStartedWindow {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private target: string | undefined;
  private targetWaiters: (() => void)[] = [];

  private constructor(
    private readonly program: ChildProcess,
    private readonly socket: WebSocket,
  ) {
    socket.addEventListener('message', (event) => this.onMessage(String(event.data)));
  }

  static async start(env: Record<string, string>, cwd: string): Promise<UserStartedWindow> {
    const port = await freePort();
    const program = spawn(hostBinary, [], {
      cwd,
      env: { ...process.env, GSETTINGS_BACKEND: 'memory', ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const deadline = Date.now() + 30_000;
    let path: string | undefined;
    while (!path) {
      try {
        const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
        path = /'(\/socket\/\d+\/\d+\/WebPage)'/.exec(list)?.[1];
      } catch {
        // not listening yet
      }
      if (!path) {
        if (Date.now() > deadline || program.exitCode !== null) {
          program.kill();
          throw new Error('El programa no ofreció su página al inspector');
        }
        await new Promise((r) => setTimeout(r, 150));
      }
    }
    const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    await new Promise<void>((resolve, reject) => {
      socket.addEventListener('open', () => resolve(), { once: true });
      socket.addEventListener('error', () => reject(new Error('No se pudo conectar con el inspector')), { once: true });
    });
    return new UserStartedWindow(program, socket);
  }

  private onMessage(text: string): void {
    const message = JSON.parse(text) as {
      id?: number;
      method?: string;
      params?: { targetInfo?: { targetId: string; isProvisional?: boolean }; targetId?: string; message?: string; oldTargetId?: string; newTargetId?: string };
      result?: unknown;
      error?: { message: string };
    };
    if (message.method === 'Target.targetCreated' && message.params?.targetInfo && !message.params.targetInfo.isProvisional) {
      this.target = message.params.targetInfo.targetId;
      for (const wake of this.targetWaiters.splice(0)) wake();
    } else if (message.method === 'Target.didCommitProvisionalTarget' && message.params?.newTargetId) {
      this.target = message.params.newTargetId;
      for (const wake of this.targetWaiters.splice(0)) wake();
    } else if (message.method === 'Target.targetDestroyed' && message.params?.targetId === this.target) {
      this.target = undefined;
    } else if (message.method === 'Target.dispatchMessageFromTarget' && message.params?.message) {
      this.onMessage(message.params.message);
    } else if (message.id !== undefined && this.pending.has(message.id)) {
      const pending = this.pending.get(message.id)!;
      this.pending.delete(message.id);
      if (message.error) pending.reject(new Error(message.error.message));
      else pending.resolve(message.result);
    }
  }

  private async send(method: string, params: unknown): Promise<unknown> {
    if (!this.target) {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('La página no está disponible para el inspector')), 15_000);
        this.targetWaiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    const id = this.nextId++;
    const inner = this.nextId++;
    const answer = new Promise<unknown>((resolve, reject) => this.pending.set(inner, { resolve, reject }));
    const sent = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    this.socket.send(
      JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: this.target, message: JSON.stringify({ id: inner, method, params }) },
      }),
    );
    await sent;
    return answer;
  }

  /** The value of an expression evaluated in the page (a promise is not awaited). */
  async evaluate<T>(expression: string): Promise<T> {
    const result = (await this.send('Runtime.evaluate', { expression, returnByValue: true })) as {
      result: { value?: T; description?: string };
      wasThrown?: boolean;
    };
    if (result.wasThrown) throw new Error(result.result.description ?? 'Error en la página');
    return result.result.value as T;
  }

  /** Waits until the expression is truthy in the page; its value. */
  async waitFor<T>(expression: string, timeoutMs = 20_000): Promise<T> {
    return until(expression, () => this.evaluate<T>(expression), timeoutMs, 150);
  }

  /** The program's main window on the screen. */
  async window(): Promise<string> {
    const deadline = Date.now() + 15_000;
    for (;;) {
      const found = visibleWindows('^Merkabo VIZ Rari$');
      if (found.length) return found[0];
      if (Date.now() > deadline) throw new Error('La ventana del programa no está en pantalla');
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  /**
   * Clicks with the real pointer in the middle of the element the expression
   * returns, once it is wholly in view.
   */
  async click(elementExpression: string): Promise<void> {
    // Where the element rests: in view, with no animation under way, and at
    // the same place on two looks in a row.
    const measure = `(() => { const e = ${elementExpression}; if (!e) return null;
        if (document.getAnimations().some((a) => a.playState === 'running')) return null;
        const r = e.getBoundingClientRect(); const z = window.devicePixelRatio;
        const seen = r.width > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
        return seen ? JSON.stringify({ x: r.x * z, y: r.y * z, width: r.width * z, height: r.height * z }) : null; })()`;
    const deadline = Date.now() + 20_000;
    let rect = await this.waitFor<string>(measure);
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const again = await this.waitFor<string>(measure);
      if (again === rect) break;
      if (Date.now() > deadline) throw new Error(`El elemento no se quedó quieto: ${elementExpression}`);
      rect = again;
    }
    const box = JSON.parse(rect) as Rect;
    const place = windowGeometry(await this.window());
    const x = Math.round(place.x + box.x + box.width / 2);
    const y = Math.round(place.y + box.y + box.height / 2);
    xdotool('mousemove', '--sync', String(x), String(y));
    xdotool('click', '1');
  }

  /** Ends the program (it writes what it still holds first). */
  async close(): Promise<void> {
    this.socket.close();
    if (this.program.exitCode !== null) return;
    const gone = new Promise<void>((resolve) => this.program.once('exit', () => resolve()));
    this.program.kill('SIGTERM');
    const timer = setTimeout(() => this.program.kill('SIGKILL'), 10_000);
    await gone;
    clearTimeout(timer);
  }
}
