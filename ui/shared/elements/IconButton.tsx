import type { ButtonHTMLAttributes } from 'react';
import type { LucideIcon } from 'lucide-react';

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'children' | 'aria-label'> {
  icon: LucideIcon;
  /** What a screen reader says, e.g. "Eliminar Arroz 1 kg". */
  label: string;
  /** Red on hover: the button removes something. */
  danger?: boolean;
  /** "sm" for tight rows such as the cart's lines. */
  size?: 'sm' | 'md';
}

/** A round button showing only an icon, for the actions at the end of a list's row. */
export function IconButton({ icon: Icon, label, danger = false, size = 'md', className, ...rest }: IconButtonProps) {
  const classes = ['mk-icon-btn', `mk-icon-btn--${size}`];
  if (danger) classes.push('mk-icon-btn--danger');
  if (className) classes.push(className);
  return (
    <button type="button" className={classes.join(' ')} aria-label={label} {...rest}>
      <Icon size={size === 'sm' ? 14 : 16} aria-hidden="true" />
    </button>
  );
}
