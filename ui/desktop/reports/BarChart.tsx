import { memo } from 'react';
import { barHeightPercent, chartLabelShown } from './reportData';

export interface BarPoint {
  label: string;
  value: number;
}

export interface BarChartProps {
  points: readonly BarPoint[];
  /** Height of the bar area in pixels. */
  height?: number;
  format?: (value: number) => string;
}

/**
 * Columns of equal width with 6 px gaps; the last one (today) in ink, days
 * without sales in the faintest tone. Under a thin rule the labels, thinned
 * out on long series but always keeping the last.
 */
export const BarChart = memo(function BarChart({ points, height = 160, format }: BarChartProps) {
  const max = Math.max(1, ...points.map((p) => p.value));
  const count = points.length;
  return (
    <div className="report-chart" role="img" aria-label={points.map((p) => `${p.label}: ${format ? format(p.value) : p.value}`).join('; ')}>
      <div className="report-chart__bars" style={{ height }}>
        {points.map((point, i) => {
          const tone = point.value === 0 ? 'zero' : i === count - 1 ? 'today' : 'day';
          const tip = `${point.label}: ${format ? format(point.value) : String(point.value)}`;
          return (
            <div key={`${point.label}-${i}`} className="report-chart__column" title={tip} data-value={point.value}>
              <div className={`report-chart__bar report-chart__bar--${tone}`} style={{ height: `${barHeightPercent(point.value, max)}%` }} />
            </div>
          );
        })}
      </div>
      <div className="report-chart__labels">
        {points.map((point, i) => (
          <span key={`${point.label}-${i}`} className="report-chart__label">
            {chartLabelShown(i, count) ? point.label : ''}
          </span>
        ))}
      </div>
    </div>
  );
});
