// The PDF sales report of a period: A4 portrait, millimetres, Helvetica; a
// striped table of the period's sales, newest first, over as many pages as
// it needs.

import { jsPDF } from 'jspdf';
import { autoTable } from 'jspdf-autotable';
import { formatMoney, formatShortDate, paymentLabel, setCurrencyPrefix, type SaleRecord } from '../../core';
import { saleDiscount, saleNumberText, saleTotal, saleUnits } from './reportData';

export const REPORT_PDF_NAME = 'reporte-ventas.pdf';

function plainQty(n: number): string {
  return String(n === 0 ? 0 : n);
}

/** The table's body rows: number (or "Celular"), date, units, total, discount, payment. */
export function reportPdfRows(detail: readonly SaleRecord[]): string[][] {
  return detail.map((sale) => {
    const discount = saleDiscount(sale);
    return [
      saleNumberText(sale),
      formatShortDate(typeof sale.createdAt === 'string' ? sale.createdAt : ''),
      plainQty(saleUnits(sale)),
      formatMoney(saleTotal(sale)),
      discount > 0 ? formatMoney(discount) : '—',
      paymentLabel(String(sale.payment ?? '')),
    ];
  });
}

export function reportPdf(businessName: string, label: string, detail: readonly SaleRecord[]): jsPDF {
  const doc = new jsPDF({ unit: 'mm', format: 'a4', orientation: 'portrait' });
  doc.setProperties({ title: `Reporte de ventas · ${label}` });

  doc.setFont('helvetica', 'bold');
  doc.setFontSize(16);
  doc.setTextColor(0);
  doc.text(businessName, 14, 18);

  doc.setFont('helvetica', 'normal');
  doc.setFontSize(10);
  doc.setTextColor(130);
  doc.text(`Reporte de ventas · ${label}`, 14, 26);
  doc.setTextColor(0);

  autoTable(doc, {
    startY: 32,
    theme: 'striped',
    head: [['N.º', 'Fecha', 'Unidades', 'Total', 'Descuento', 'Pago']],
    body: reportPdfRows(detail),
    styles: { font: 'helvetica', fontSize: 8, cellPadding: 1.8 },
    headStyles: { fillColor: [11, 13, 12], fontSize: 8 },
    alternateRowStyles: { fillColor: [244, 245, 244] },
  });
  return doc;
}

export function reportPdfBytes(businessName: string, label: string, detail: readonly SaleRecord[]): Uint8Array {
  return new Uint8Array(reportPdf(businessName, label, detail).output('arraybuffer'));
}

/** The report's header as the writer takes it; the currency is the shop's prefix for the amounts. */
export interface ReportPdfHeader {
  businessName: string;
  label: string;
  currency: string;
}

/** Builds the report from its sales handed over a few at a time; everything heavy happens in `finish`. */
export class ReportPdfWriter {
  private readonly sales: SaleRecord[] = [];

  constructor(private readonly header: ReportPdfHeader) {}

  add(sales: readonly SaleRecord[]): void {
    this.sales.push(...sales);
  }

  finish(): Uint8Array {
    setCurrencyPrefix(this.header.currency);
    return reportPdfBytes(this.header.businessName, this.header.label, this.sales);
  }
}
