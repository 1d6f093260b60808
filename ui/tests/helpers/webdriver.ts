import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { hostBinary } from './paths';
import { until } from './waiting';
import { windowGeometry } from './xInput';

/** A free loopback port (closed again before it is returned). */
export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/**
 * The real desktop program driven through WebKitWebDriver: the driver starts
 * `merkabo-viz --automation` with the given environment and talks to its view.
 */
export class HostSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly id: string,
  ) {}

  static async start(env: Record<string, string>): Promise<HostSession> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, GSETTINGS_BACKEND: 'memory', ...env },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 15_000;
    for (;;) {
      try {
        const status = await fetch(`${base}/status`);
        if (status.ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        driver.kill();
        throw new Error('WebKitWebDriver no respondió');
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    const reply = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: hostBinary, args: ['--automation'] } } },
      }),
      // The driver waits for the program's view without a limit of its own:
      // a program that ended at its start would hold the test for minutes.
      signal: AbortSignal.timeout(60_000),
    }).catch((error: unknown) => {
      driver.kill();
      throw new Error(`El programa no abrió su ventana para WebKitWebDriver: ${String(error)}`);
    });
    const body = (await reply.json()) as { value: { sessionId?: string; message?: string } };
    if (!reply.ok || !body.value.sessionId) {
      driver.kill();
      throw new Error(`No se pudo abrir la sesión: ${JSON.stringify(body)}`);
    }
    return new HostSession(driver, base, body.value.sessionId);
  }

  async command<T>(method: 'GET' | 'POST' | 'DELETE', path: string, payload?: unknown): Promise<T> {
    const reply = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: payload === undefined ? undefined : { 'content-type': 'application/json' },
      body: payload === undefined ? undefined : JSON.stringify(payload),
    });
    const body = (await reply.json()) as { value: T & { error?: string; message?: string } };
    if (!reply.ok) throw new Error(`${method} ${path}: ${body.value.error ?? ''} ${body.value.message ?? ''}`);
    return body.value;
  }

  /** Runs a function body in the page; a returned promise is awaited. */
  async execute<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.command<T>('POST', '/execute/sync', { script: body, args });
  }

  /** Waits until the body returns a truthy value. */
  async waitFor<T>(body: string, timeoutMs = 15_000): Promise<T> {
    return until(body, () => this.execute<T>(body), timeoutMs, 150);
  }

  /** The id of the first element matching a CSS selector (waits until there is one). */
  async find(selector: string, timeoutMs = 15_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const found = await this.command<Record<string, string>>('POST', '/element', { using: 'css selector', value: selector });
        return Object.values(found)[0];
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((r) => setTimeout(r, 150));
      }
    }
  }

  /** Clicks an element as a user would. */
  async click(selector: string): Promise<void> {
    const id = await this.find(selector);
    await this.command('POST', `/element/${id}/click`, {});
  }

  /** Clicks, as a user would, the first button whose text is exactly `text` (inside `scope`, a CSS selector, when given). */
  async clickButton(text: string, scope?: string): Promise<void> {
    const literal = text.includes("'") ? `"${text}"` : `'${text}'`;
    const deadline = Date.now() + 15_000;
    for (;;) {
      try {
        const within = scope ? await this.find(scope) : undefined;
        const found = await this.command<Record<string, string>>(
          'POST',
          within ? `/element/${within}/element` : '/element',
          { using: 'xpath', value: `${within ? '.' : ''}//button[normalize-space()=${literal}]` },
        );
        await this.settle(found);
        await this.command('POST', `/element/${Object.values(found)[0]}/click`, {});
        return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((r) => setTimeout(r, 150));
      }
    }
  }

  /**
   * Brings an element to the middle of the view and waits until it stays put:
   * a click aimed while cards above it are still growing (a list or a picture
   * arriving) would land on whatever moved under the pointer.
   */
  private async settle(element: Record<string, string>): Promise<void> {
    await this.execute(`arguments[0].scrollIntoView({ block: 'center' })`, [element]);
    let last = '';
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline) {
      const rect = await this.execute<string>(`const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(',')`, [element]);
      if (rect === last) return;
      last = rect;
      await new Promise((r) => setTimeout(r, 400));
    }
  }

  /** Sets the window's outer size. */
  async setWindowSize(width: number, height: number): Promise<void> {
    await this.command('POST', '/window/rect', { width, height });
  }

  /** Types text into a field as a user would. */
  async type(selector: string, text: string): Promise<void> {
    const id = await this.find(selector);
    await this.command('POST', `/element/${id}/value`, { text });
  }

  /** A PNG screenshot of the view. */
  /** Signs in from the sign-in form and waits for the navigation. */
  async signIn(username: string, password: string, timeoutMs = 15_000): Promise<void> {
    await this.waitFor(`return Array.from(document.querySelectorAll('h1')).some((h) => h.textContent === 'Iniciar sesión')`, timeoutMs);
    await this.type('input[name="username"]', username);
    await this.type('input[name="password"]', password);
    await this.click('button[type="submit"]');
    await this.waitFor('return document.querySelectorAll("nav a").length > 0', timeoutMs);
  }

  /**
   * The program's window as the X display shows it, what the user sees.
   * WebKit's own snapshot (WebDriver's screenshot) of a page painted on the
   * CPU did not answer while a call of the page waited, as at a start-up
   * held up by another program's lock.
   */
  async screenshot(): Promise<Buffer> {
    const program = spawnSync('ps', ['-o', 'pid=', '--ppid', String(this.driver.pid)], { encoding: 'utf8' })
      .stdout.split('\n')
      .map((line) => Number(line.trim()))
      .filter((pid) => pid > 0);
    if (program.length !== 1) throw new Error(`Se esperaba un programa bajo el controlador, hay ${program.length}`);
    // Its main window: the largest shown (a dialog is smaller and has a window of its own).
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(program[0])], { encoding: 'utf8', timeout: 20_000 });
    const windows = found.stdout.split('\n').filter((line) => line.trim() !== '');
    if (windows.length === 0) throw new Error('El programa no muestra ninguna ventana');
    const area = (id: string) => {
      const { width, height } = windowGeometry(id);
      return width * height;
    };
    const main = windows.reduce((best, id) => (area(id) > area(best) ? id : best));
    const shot = spawnSync('import', ['-window', main, 'png:-'], { maxBuffer: 256 * 1024 * 1024, timeout: 30_000 });
    if (shot.status !== 0 || shot.stdout.length === 0) {
      throw new Error(`No se pudo capturar la ventana: ${shot.stderr?.toString().trim() || shot.error?.message || 'sin imagen'}`);
    }
    return shot.stdout;
  }

  /** Ends the driver without ending the session (the program is already gone, killed by a test). */
  abandon(): void {
    this.driver.kill('SIGKILL');
  }

  async close(): Promise<void> {
    try {
      await this.command('DELETE', '');
    } finally {
      this.driver.kill();
    }
  }
}
