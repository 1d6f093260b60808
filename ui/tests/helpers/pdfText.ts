import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** One run of text as a reader sees it, in millimetres from the page's top left corner. */
export interface PdfTextRun {
  text: string;
  left: number;
  right: number;
  /** Baseline, derived from the glyph box (Helvetica's descender is 0.207 em of a 0.925 em box). */
  baseline: number;
  /** Font size in points, from the glyph box height. */
  size: number;
}

export interface PdfPage {
  width: number;
  height: number;
  runs: PdfTextRun[];
}

const mm = 25.4 / 72;

function decodeEntities(text: string): string {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

/**
 * Reads a PDF back with poppler's pdftotext -bbox and joins the words of each
 * line into runs (words closer than gapMm belong to the same run), so a
 * left-aligned label and a right-aligned amount on one line stay apart.
 */
export function readPdfText(bytes: Uint8Array, gapMm = 3): PdfPage[] {
  const folder = mkdtempSync(join(tmpdir(), 'merkabo-pdf-'));
  try {
    const file = join(folder, 'in.pdf');
    writeFileSync(file, bytes);
    const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
    const pages: PdfPage[] = [];
    for (const pageMatch of xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)) {
      const words = [...pageMatch[3].matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
        (m) => ({ xMin: +m[1] * mm, yMin: +m[2] * mm, xMax: +m[3] * mm, yMax: +m[4] * mm, text: decodeEntities(m[5]) }),
      );
      words.sort((a, b) => a.yMax - b.yMax || a.xMin - b.xMin);
      const runs: PdfTextRun[] = [];
      let current: (typeof words)[number][] = [];
      const flush = () => {
        if (!current.length) return;
        const first = current[0];
        const last = current[current.length - 1];
        const boxHeight = first.yMax - first.yMin;
        runs.push({
          text: current.map((w) => w.text).join(' '),
          left: first.xMin,
          right: last.xMax,
          baseline: first.yMax - boxHeight * (0.207 / 0.925),
          size: boxHeight / 0.925 / mm,
        });
        current = [];
      };
      for (const word of words) {
        const prev = current[current.length - 1];
        if (prev && (Math.abs(prev.yMax - word.yMax) > 0.05 || word.xMin - prev.xMax > gapMm)) flush();
        current.push(word);
      }
      flush();
      pages.push({ width: +pageMatch[1] * mm, height: +pageMatch[2] * mm, runs });
    }
    return pages;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
