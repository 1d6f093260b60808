import { memo, useMemo, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ChartColumn, Coins, Download, Package, Receipt, TrendingUp } from 'lucide-react';
import {
  formatDateTime,
  formatMoney,
  formatQty,
  saveFile,
  truncateText,
  writeCsv,
  type SaleRecord,
} from '../../core';
import { Button, Card, EmptyState, PageHeader, StatCard } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { useTodayKey } from '../useTodayKey';
import { BarChart } from './BarChart';
import {
  buildReport,
  capitalised,
  csvFileName,
  PERIODS,
  reportCsvRows,
  saleNumberText,
  saleProductsText,
  saleTotal,
  type PeriodKey,
  type Report,
} from './reportData';
import { REPORT_PDF_NAME } from './reportPdf';
import { reportPdfFile } from '../documents/documents';
import './reports.css';

/** "1 venta", "3 ventas". */
function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/**
 * The report of each period, computed once for the sales at hand and the
 * current day: switching back and forth between periods reuses what was
 * computed, and a re-render computes nothing.
 */
function useReport(period: PeriodKey): Report {
  const sales = useAppStore((s) => s.sales);
  const today = useTodayKey();
  // A new list of sales, or a new day (the periods start on other days),
  // starts an empty cache.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const cache = useMemo(() => new Map<PeriodKey, Report>(), [sales, today]);
  let report = cache.get(period);
  if (!report) {
    report = buildReport(sales, period);
    cache.set(period, report);
  }
  return report;
}

/** Lets the label of a busy button paint before a long export takes the thread. */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 30));
}

export function ReportsScreen() {
  const [period, setPeriod] = useState<PeriodKey>('daily');
  const hasSales = useAppStore((s) => s.sales.length > 0);
  const businessName = useAppStore((s) => s.settings.businessName);
  const report = useReport(period);
  const [busy, setBusy] = useState<'' | 'csv' | 'pdf'>('');
  const empty = report.subset.length === 0;

  const exportCsv = async () => {
    setBusy('csv');
    try {
      await nextFrame();
      await writeCsv(csvFileName(period), reportCsvRows(report.detail));
    } catch {
      // A failed save is not reported here: the button is usable again.
    } finally {
      setBusy('');
    }
  };

  const exportPdf = async () => {
    setBusy('pdf');
    try {
      await nextFrame();
      // Written on a worker: a year of sales takes seconds, and the window keeps answering meanwhile.
      await saveFile(await reportPdfFile(String(businessName ?? ''), report.label, report.detail), REPORT_PDF_NAME, 'pdf');
    } catch {
      // As above.
    } finally {
      setBusy('');
    }
  };

  return (
    <div className="reports-screen">
      <PageHeader
        title="Reportes de Ventas"
        description="Consulta las ventas diarias, semanales y mensuales de tu negocio."
        actions={
          <>
            <div className="report-periods" role="radiogroup" aria-label="Periodo">
              {PERIODS.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  role="radio"
                  aria-checked={p.key === period}
                  className={`report-periods__option${p.key === period ? ' is-selected' : ''}`}
                  onClick={() => setPeriod(p.key)}
                >
                  {p.button}
                </button>
              ))}
            </div>
            <Button size="sm" onClick={exportCsv} disabled={empty || busy !== ''} aria-busy={busy === 'csv' || undefined}>
              <Download size={14} aria-hidden="true" /> {busy === 'csv' ? 'Generando…' : 'CSV'}
            </Button>
            <Button size="sm" onClick={exportPdf} disabled={empty || busy !== ''} aria-busy={busy === 'pdf' || undefined}>
              <Download size={14} aria-hidden="true" /> {busy === 'pdf' ? 'Generando…' : 'PDF'}
            </Button>
          </>
        }
      />

      {hasSales ? (
        <ReportBody report={report} />
      ) : (
        <Card>
          <EmptyState
            icon={ChartColumn}
            title="Sin ventas registradas"
            description="Cuando realices ventas directas o conviertas cotizaciones, verás aquí los reportes diarios, semanales y mensuales."
          />
        </Card>
      )}
    </div>
  );
}

const ReportBody = memo(function ReportBody({ report }: { report: Report }) {
  const { summary, label } = report;
  const labelLower = label.toLowerCase();
  const topMax = Math.max(0, ...report.top.map((t) => t.revenue));
  return (
    <>
      <div className="report-stats">
        <StatCard label="Ingresos en el periodo" value={formatMoney(summary.revenue)} hint={counted(summary.count, 'venta', 'ventas')} icon={Coins} />
        <StatCard label="Ganancia bruta" value={formatMoney(summary.profit)} tone="positive" hint="Ingresos menos costo de reposición" icon={TrendingUp} />
        <StatCard label="Unidades vendidas" value={formatQty(summary.units)} hint="Total de productos entregados" icon={Package} />
        <StatCard label="Ticket promedio" value={formatMoney(summary.averageTicket)} hint="Promedio por venta realizada" icon={Receipt} />
      </div>

      <Card className="report-card">
        <div className="report-card__head">
          <h2 className="report-card__title">Evolución de ventas · {label}</h2>
          <span className="report-card__aside">
            Total periodo: <strong className="mk-num">{formatMoney(summary.revenue)}</strong>
          </span>
        </div>
        <BarChart points={report.chart} height={200} format={formatMoney} />
      </Card>

      <div className="report-pair">
        <Card className="report-card">
          <div className="report-card__head">
            <h2 className="report-card__title">Productos más vendidos</h2>
          </div>
          {report.top.length === 0 ? (
            <p className="report-muted">Sin ventas registradas en {labelLower}.</p>
          ) : (
            <ul className="report-top">
              {report.top.map((item) => (
                <li key={item.productId} className="report-top__item">
                  <div className="report-top__line">
                    <span className="report-top__name" title={item.name}>
                      {truncateText(item.name, 34)}
                    </span>
                    <span className="mk-num">{formatMoney(item.revenue)}</span>
                  </div>
                  <div className="report-top__track">
                    <div className="report-top__bar" style={{ width: `${Math.max(4, topMax > 0 ? (item.revenue / topMax) * 100 : 0)}%` }} />
                  </div>
                  <span className="report-top__units mk-num">{formatQty(item.units)} u.</span>
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card className="report-card">
          <div className="report-card__head">
            <h2 className="report-card__title">Desglose por método de pago</h2>
          </div>
          <ul className="report-payments">
            {report.payments.map((p) => (
              <li key={p.method}>
                <span>
                  {p.label} <span className="report-muted">({counted(p.count, 'operación', 'operaciones')})</span>
                </span>
                <strong className="mk-num">{formatMoney(p.total)}</strong>
              </li>
            ))}
          </ul>
        </Card>
      </div>

      <Card className="report-card" padded={false}>
        <div className="report-card__head report-card__head--padded">
          <h2 className="report-card__title">Detalle de ventas ({report.detail.length})</h2>
          <span className="report-card__aside">{label}</span>
        </div>
        {report.detail.length === 0 ? (
          <p className="report-muted report-card__empty">No hay operaciones registradas en {labelLower}.</p>
        ) : (
          <DetailTable sales={report.detail} />
        )}
      </Card>
    </>
  );
});

const rowHeight = 41;

/** The period's sales in a box at most 288 px high; only the rows in view are in the page. */
function DetailTable({ sales }: { sales: readonly SaleRecord[] }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: sales.length,
    getScrollElement: () => boxRef.current,
    estimateSize: () => rowHeight,
    overscan: 8,
    initialRect: { width: 800, height: 288 },
  });
  const items = virtualizer.getVirtualItems();
  const before = items.length > 0 ? items[0].start : 0;
  const after = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <div ref={boxRef} className="report-detail" data-testid="report-detail">
      <table className="mk-table report-detail__table">
        <thead>
          <tr>
            <th className="report-detail__number">N.º</th>
            <th className="report-detail__date">Fecha</th>
            <th>Productos</th>
            <th className="report-detail__pay">Pago</th>
            <th className="report-detail__total">Total</th>
          </tr>
        </thead>
        <tbody>
          {before > 0 && (
            <tr aria-hidden="true" className="report-detail__spacer">
              <td colSpan={5} style={{ height: before }} />
            </tr>
          )}
          {items.map((item) => {
            const sale = sales[item.index];
            const products = saleProductsText(sale, formatQty);
            return (
              <tr key={item.key} style={{ height: rowHeight }}>
                <td className="report-detail__number">
                  <strong>{saleNumberText(sale)}</strong>
                </td>
                <td className="report-detail__date">{formatDateTime(sale.createdAt)}</td>
                <td className="report-detail__products" title={products}>
                  {products}
                </td>
                <td className="report-detail__pay">{capitalised(sale.payment)}</td>
                <td className="report-detail__total mk-num">{formatMoney(saleTotal(sale))}</td>
              </tr>
            );
          })}
          {after > 0 && (
            <tr aria-hidden="true" className="report-detail__spacer">
              <td colSpan={5} style={{ height: after }} />
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}
