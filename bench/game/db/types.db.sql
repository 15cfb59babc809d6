-- Run after the fixture game's types.db.sql: the bench game's script classes.
INSERT INTO subclass (fkey, type, name) VALUES
  (2, 1, 'Floor'), (2, 2, 'Wall'),
  (4, 1, 'Meadow'), (4, 2, 'Square'),
  (5, 1, 'Wanderer'),
  (9, 1, 'Mood'),
  (3, 1, 'Move');
