-- Run after the fixture game's types.db.sql: the world game's script classes.
INSERT INTO subclass (fkey, type, name) VALUES
  (2, 1, 'Floor'), (2, 2, 'Wall'),
  (4, 1, 'Field'),
  (3, 1, 'Step'), (3, 2, 'Where'), (3, 3, 'Gift'), (3, 4, 'Hand'), (3, 5, 'Travel'),
  (8, 1, 'Coin'),
  (9, 1, 'Score'), (9, 2, 'Mint');
