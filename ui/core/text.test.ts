import { afterEach, describe, expect, test } from 'vitest';
import { csvText, escapeHtml, setHostAccess, truncateText, writeCsv } from './index';

afterEach(() => setHostAccess(null));

describe('truncateText', () => {
  const thirty = 'abcdefghijklmnopqrstuvwxyz0123';
  test.each([
    [thirty, 30, thirty],
    [`${thirty}4`, 30, `${thirty.slice(0, 29)}…`],
    ['ñandú', 4, 'ñan…'],
    ['', 3, ''],
    // stored values that are not text (records are not checked)
    [undefined, 3, ''],
    [null, 3, ''],
    [{ a: 1 }, 3, ''],
    [1234.5, 4, '123…'],
    [true, 10, 'true'],
  ])('%j to %s', (text, n, expected) => {
    expect(truncateText(text, n)).toBe(expected);
  });
});

test('escapeHtml escapes the ampersand first, then tags and both quotes', () => {
  expect(escapeHtml(`Tom & "Jerry's" <b>&amp;</b>`)).toBe('Tom &amp; &quot;Jerry&#039;s&quot; &lt;b&gt;&amp;amp;&lt;/b&gt;');
});

describe('CSV', () => {
  test.each([
    ['quotes inside a field', [['a', 'say "hi"'], [1.5, undefined]], 'a,"say ""hi"""\r\n1.5,'],
    ['commas and line breaks', [['x,y', 'l1\nl2', 'cr\r'], ['plain']], '"x,y","l1\nl2","cr\r"\r\nplain'],
    ['numbers plain, no grouping', [[1234.5, 0, -2, null, true]], '1234.5,0,-2,,true'],
    ['one empty row', [[]], ''],
    ['formula-looking text guarded, numbers plain', [['=SUMA(A1)', '+591', '-x', '@a', '\t=1', 'a=b'], [-3, 2]], "'=SUMA(A1),'+591,'-x,'@a,'\t=1,a=b\r\n-3,2"],
    ['a guarded cell still quoted when it needs it', [['=1,2']], `"'=1,2"`],
  ])('%s', (_label, rows, text) => {
    expect(csvText(rows as never)).toBe(text);
  });

  test('writeCsv saves the UTF-8 bytes after a byte-order mark, through the host', async () => {
    const saved: unknown[] = [];
    setHostAccess(async (name, args) => {
      saved.push(args);
      expect(name).toBe('save_file');
      return '/home/tienda/ventas.csv';
    });
    expect(await writeCsv('ventas.csv', [['Año', 'Total'], ['ñ', 2.5]])).toBe('/home/tienda/ventas.csv');
    const args = saved[0] as { data: Uint8Array; filename: string; filter: string };
    expect(args.filename).toBe('ventas.csv');
    expect(args.filter).toBe('csv');
    // Bytes, not numbers: the bridge sends them as the raw body.
    expect(args.data).toBeInstanceOf(Uint8Array);
    expect(Array.from(args.data.slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(args.data)).toBe('Año,Total\r\nñ,2.5');
  });
});
