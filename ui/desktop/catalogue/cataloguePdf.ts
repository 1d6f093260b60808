// The PDF catalogue with photos: A4, grouped by category, one striped table
// per group with the photo, the name and the price.

import { jsPDF } from 'jspdf';
import { autoTable } from 'jspdf-autotable';
import { formatMoney, type Category, type Product } from '../../core';
import { pdfGroups } from './catalogueText';

export interface PreparedPhoto {
  /** A JPEG data URL. */
  data: string;
  /** Width ÷ height; 1 when unknown. */
  ratio: number;
}

export type PhotoPreparer = (source: string) => Promise<PreparedPhoto | null>;

export interface CataloguePdfProgress {
  done: number;
  total: number;
}

function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('No se pudo cargar la foto.'));
    image.src = source;
  });
}

/**
 * A stored photo as the PDF draws it: at its natural size on white (so a
 * clear background prints white, not black) as JPEG 0.85. Null when it
 * cannot be loaded: its cell stays empty and the row stays.
 */
export async function preparePhoto(source: string): Promise<PreparedPhoto | null> {
  try {
    const image = await loadImage(source);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, image.naturalWidth);
    canvas.height = Math.max(1, image.naturalHeight);
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0);
    const data = canvas.toDataURL('image/jpeg', 0.85);
    if (!data.startsWith('data:image/jpeg')) return null;
    const ratio = image.naturalHeight === 0 ? 1 : image.naturalWidth / image.naturalHeight || 1;
    return { data, ratio };
  } catch {
    return null;
  }
}

/** Lets the page draw and answer input between two photos. */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

interface LastTable {
  lastAutoTable?: { finalY?: number };
}

/** What the catalogue shows, without its photos: plain data, so that another thread can draw it. */
export interface CatalogueLayout {
  businessName: string;
  total: number;
  groups: { name: string; rows: [string, string][] }[];
}

/** The layout of the products that have a photo, and the photos' sources in the order they are drawn. */
export function catalogueLayout(
  products: readonly Product[],
  categories: readonly Category[],
  businessName: string,
): { layout: CatalogueLayout; photos: string[] } {
  const groups = pdfGroups(products, categories);
  const photos: string[] = [];
  const layout: CatalogueLayout = {
    businessName,
    total: 0,
    groups: groups.map((group) => ({
      name: group.name,
      rows: group.products.map((product) => {
        photos.push(String(product.image));
        return [String(product.name ?? ''), formatMoney(product.price)] as [string, string];
      }),
    })),
  };
  layout.total = photos.length;
  return { layout, photos };
}

/**
 * Draws the catalogue: fed its prepared photos in the layout's order, then
 * asked for the file. All the drawing and the file's writing happen in
 * `finish`, so it can run on a worker.
 */
export class CataloguePdfWriter {
  private readonly photos: (PreparedPhoto | null)[] = [];

  constructor(private readonly layout: CatalogueLayout) {}

  add(photos: readonly (PreparedPhoto | null)[]): void {
    this.photos.push(...photos);
  }

  finish(): Uint8Array {
    const { layout } = this;
    const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
    doc.setFont('helvetica', 'bold');
    doc.setFontSize(18);
    doc.text(layout.businessName, 14, 18);
    doc.setFont('helvetica', 'normal');
    doc.setFontSize(10);
    doc.setTextColor(130);
    doc.text(`Catálogo de productos · ${layout.total} productos`, 14, 25);
    doc.setTextColor(0);

    let first = 0;
    let y = 32;
    for (const group of layout.groups) {
      const photos = this.photos.slice(first, first + group.rows.length);
      first += group.rows.length;
      if (y > 260) {
        doc.addPage();
        y = 18;
      }
      doc.setFont('helvetica', 'bold');
      doc.setFontSize(13);
      doc.text(group.name, 14, y);
      autoTable(doc, {
        startY: y + 3,
        theme: 'striped',
        // A row split at the page's foot would leave its photo hanging over the footer.
        rowPageBreak: 'avoid',
        head: [['Foto', 'Producto', 'Precio']],
        body: group.rows.map(([name, price]) => ['', name, price]),
        headStyles: { fillColor: [11, 13, 12], fontSize: 9 },
        bodyStyles: { fontSize: 11, cellPadding: 2, valign: 'middle' },
        styles: { font: 'helvetica', valign: 'middle' },
        columnStyles: {
          0: { cellWidth: 30, minCellHeight: 28 },
          2: { halign: 'right', fontStyle: 'bold', cellWidth: 40 },
        },
        didDrawCell: (data) => {
          if (data.section !== 'body' || data.column.index !== 0) return;
          const photo = photos[data.row.index];
          if (!photo) return;
          const width = photo.ratio >= 1 ? 24 : 24 * photo.ratio;
          const height = photo.ratio >= 1 ? 24 / photo.ratio : 24;
          const x = data.cell.x + (data.cell.width - width) / 2;
          const top = data.cell.y + (data.cell.height - height) / 2;
          doc.addImage(photo.data, 'JPEG', x, top, width, height);
        },
      });
      y = ((doc as unknown as LastTable).lastAutoTable?.finalY ?? y) + 10;
    }
    return new Uint8Array(doc.output('arraybuffer'));
  }
}

/**
 * The prepared photos of a layout, one at a time with a pause for the page
 * after each, so that hundreds of photos never hold the window; `onProgress`
 * hears after each one.
 */
export async function* preparedPhotos(
  sources: readonly string[],
  onProgress: (progress: CataloguePdfProgress) => void = () => {},
  prepare: PhotoPreparer = preparePhoto,
): AsyncGenerator<PreparedPhoto | null> {
  let done = 0;
  for (const source of sources) {
    const photo = await prepare(source);
    done++;
    onProgress({ done, total: sources.length });
    await yieldToPage();
    yield photo;
  }
}

/** Builds the catalogue of the products that have a photo on this thread (the window hands it to a worker instead). */
export async function cataloguePdf(
  products: readonly Product[],
  categories: readonly Category[],
  businessName: string,
  onProgress: (progress: CataloguePdfProgress) => void = () => {},
  prepare: PhotoPreparer = preparePhoto,
): Promise<Uint8Array> {
  const { layout, photos } = catalogueLayout(products, categories, businessName);
  const writer = new CataloguePdfWriter(layout);
  for await (const photo of preparedPhotos(photos, onProgress, prepare)) writer.add([photo]);
  return writer.finish();
}
