import { useMemo } from 'react';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { formatQty } from '../core';
import type { Catalog, PhoneMovement } from './api';
import { haptic } from './haptics';
import { isEntry, latestMovements, localTime, movementNote, type MovementFilter } from './logic';

export interface MovementsProps {
  movements: PhoneMovement[];
  catalog: Catalog | null;
  filter: MovementFilter;
  setFilter: (filter: MovementFilter) => void;
}

const FILTERS: { value: MovementFilter; label: string }[] = [
  { value: 'all', label: 'Todos' },
  { value: 'entrada', label: 'Entradas' },
  { value: 'salida', label: 'Salidas' },
];

export function Movements({ movements, catalog, filter, setFilter }: MovementsProps) {
  const byId = useMemo(() => new Map((catalog?.products ?? []).map((p) => [p.id, p])), [catalog]);
  const shown = useMemo(() => latestMovements(movements, filter), [movements, filter]);
  return (
    <section aria-label="Movimientos">
      <h2 className="ph-title">Historial de Movimientos</h2>
      <p className="ph-subtitle">Entradas y salidas recientes</p>
      <div className="ph-chips" role="group" aria-label="Tipo de movimiento">
        {FILTERS.map((f) => (
          <button
            key={f.value}
            type="button"
            className="ph-chip"
            aria-pressed={filter === f.value}
            onClick={() => {
              haptic(10);
              setFilter(f.value);
            }}
          >
            {f.label}
          </button>
        ))}
      </div>
      {movements.length === 0 ? (
        <p className="ph-card ph-empty">No hay movimientos registrados.</p>
      ) : (
        <ul className="ph-list" style={{ listStyle: 'none', margin: '10px 0 0', padding: 0 }}>
          {shown.map((m, index) => {
            const product = byId.get(m.productId);
            const entry = isEntry(m);
            return (
              <li key={m.id || index} className="ph-card ph-movement">
                <span className={entry ? 'ph-movement__icon ph-movement__icon--in' : 'ph-movement__icon ph-movement__icon--out'}>
                  {entry ? <ArrowUp size={18} /> : <ArrowDown size={18} />}
                </span>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div className="ph-product__title" style={{ fontWeight: 600 }}>
                    {product?.name ?? 'Producto'}
                  </div>
                  <div className="ph-product__meta">{movementNote(m)}</div>
                </div>
                <div className="ph-movement__qty">
                  {entry ? '+' : '-'}
                  {formatQty(m.qty)} {product?.unit ?? 'u.'}
                  <small>{localTime(m.createdAt)}</small>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
