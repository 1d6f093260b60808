import type { ButtonHTMLAttributes } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'positive';
export type ButtonSize = 'sm' | 'md';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** "button" unless the button submits its form. */
  type?: 'button' | 'submit';
  /** Stretches the button over the width of its container. */
  block?: boolean;
}

/** Pill-shaped button; secondary and medium unless told otherwise. */
export function Button({ variant = 'secondary', size = 'md', type = 'button', block = false, className, ...rest }: ButtonProps) {
  const classes = ['mk-btn', `mk-btn--${variant}`, `mk-btn--${size}`];
  if (block) classes.push('mk-btn--block');
  if (className) classes.push(className);
  return <button type={type} className={classes.join(' ')} {...rest} />;
}
