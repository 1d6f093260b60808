import type { HTMLAttributes } from 'react';

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  /** 20 px of inner space; off for cards that hold a table edge to edge. */
  padded?: boolean;
}

/** White block with a hairline border and 16 px rounded corners. */
export function Card({ padded = true, className, ...rest }: CardProps) {
  const classes = ['mk-card'];
  if (padded) classes.push('mk-card--padded');
  if (className) classes.push(className);
  return <div className={classes.join(' ')} {...rest} />;
}
